#include "IgcWork/IgcWorkException.h"

IgcWorkException::IgcWorkException(int32_t code, IgcWhere* where, IgcException* cause) noexcept
    : IgcException(where, cause), code_(code) {}

IgcWorkException::~IgcWorkException() {
  IgcMutexLock hold(lock_);
  visits_.deleteAll();
}

const char* IgcWorkException::description() const { return "Work graph failure."; }

bool IgcWorkException::visit(int32_t id) noexcept {
  IgcMutexLock hold(lock_);
  for (const IgcWorkExNode__& n : visits_)
    if (n.id() == id) return true;
  try {
    visits_.prepend(new IgcWorkExNode__(id));
  } catch (IgcException* e) {
    IgcSmartPointer<IgcException> drop(e);  // not recorded
  } catch (...) {
  }
  return false;
}

int IgcWorkException::visitCount() const noexcept {
  IgcMutexLock hold(lock_);
  return visits_.count();
}

IgcWorkException* IgcWorkException::forCode(int32_t code, IgcException* cause) {
  IgcWhere* where = IgcStaticNowhere();
  switch (code) {
    case RunFailed:
      return new IgcWorkEx_RunFailed(where, cause);
    case PurgeFailed:
      return new IgcWorkEx_PurgeFailed(where, cause);
    case CleanupFailed:
      return new IgcWorkEx_CleanupFailed(where, cause);
    case NotifyDoneFailed:
      return new IgcWorkEx_NotifyDoneFailed(where, cause);
    case DeliverResultFailed:
      return new IgcWorkEx_DeliverResultFailed(where, cause);
    case KillStubFailed:
      return new IgcWorkEx_KillStubFailed(where, cause);
    default:
      return new IgcWorkEx_AttachFailed(where, cause, code);
  }
}
