#pragma once
// The regression-check report for test drivers: a process-wide failure
// count and the lines written to the console for each failure.

class IgcWhere;
class IgcException;

// Under the console lock and "IqaFailureCount::Mutex": one more failure, and
// "IQA Failure at " file " (" line ") [Thread " id "]: " text on the console.
// Takes over where (the static location is kept).
void IqaReportFailure(IgcWhere* where, const char* text);
int IqaFailureCount();
void IqaResetFailureCount();
// Posts e to "Ex Queue" (or, without one, writes "Internal error: unknown
// exception!"), then reports a failure at IqaRegression with the text "0".
void IqaCatchHandler(IgcException* e);
// Pops "Ex Queue" ("Unhandled exception: " and the full dump, and a failure
// for each) and "Ex Warning Queue" ("Posted warning: " and the short dump),
// then writes a tab, the failure count and " #####Failures" and returns true
// when there were failures, or "\t\t\tPassed" and returns false.
bool IqaFinalReport();
