#include "api/TwExport.h"

#include <new>

#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"

namespace TwExportDetail {

void postCurrent() noexcept {
  try {
    try {
      throw;
    } catch (IgcException* e) {
      IgcPostException(e);
    } catch (const std::bad_alloc&) {
      IgcPostException(new IgcEx_Alloc(IgcNewWhere("TwExport", __LINE__)));
    } catch (...) {
      IgcPostException(new IgcEx_Unknown(IgcNewWhere("TwExport", __LINE__)));
    }
  } catch (...) {
    // Not even the report could be made: the failure is dropped.
  }
}

}  // namespace TwExportDetail
