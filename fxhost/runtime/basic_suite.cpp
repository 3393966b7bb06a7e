// The basic suite, through which the plug-in acquires every other: its
// AcquireSuite and ReleaseSuite, counted and checked against the call in
// progress. AcquireSuite answers for the basic suite itself; every other
// suite comes from the suites' one lookup chain (suites/suites.h).
#include <cstdint>
#include <cstring>

#include "fxhost/runtime/host_state.h"
#include "fxhost/suites/suites.h"

namespace fxhost {
namespace {

// What AcquireSuite answers for a suite this host does not provide.
constexpr SPErr kSuiteNotFound = 0x53214664;  // 'S!Fd'

SPErr AcquireSuite(const char* name, std::int32_t version, const void** suite);
SPErr ReleaseSuite(const char* name, std::int32_t version);

}  // namespace

constinit SPBasicSuite g_basic_suite = {AcquireSuite, ReleaseSuite, nullptr, nullptr,
                                        nullptr,      nullptr,      nullptr};

namespace {

SPErr AcquireSuite(const char* name, std::int32_t version, const void** suite) {
  CallScope* s = Enter(nullptr, false, "AcquireSuite");
  if (!s) return PF_Err_BAD_CALLBACK_PARAM;
  if (!name || !suite) {
    Violation(s, "AcquireSuite was passed a null name or suite pointer");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (PF_Err e = s->host->Count(Callback::kAcquireSuite)) return e;
  SuiteFound found;
  if (std::strcmp(name, kSPBasicSuite) == 0 && version == kSPBasicSuiteVersion)
    found.table = &g_basic_suite;
  else
    found = LookUpSuite(name, version);
  *suite = found.table;
  s->host->AskedSuite(name, version, found.table && !found.stubbed, found.stubbed);
  if (!found.table) {
    s->host->MissingSuite(name, version);
    return kSuiteNotFound;
  }
  ++s->suites;  // a table of stubs too: served, but each call is reported
  return PF_Err_NONE;
}

SPErr ReleaseSuite(const char* name, std::int32_t version) {
  (void)version;
  CallScope* s = Enter(nullptr, false, "ReleaseSuite");
  if (!s) return PF_Err_BAD_CALLBACK_PARAM;
  const PF_Err fault = s->host->Count(Callback::kReleaseSuite);
  if (--s->suites < 0) {
    Violation(
        s, std::string("ReleaseSuite of ") + (name ? name : "(null)") + " that was not acquired");
    s->suites = 0;
  }
  return fault;
}

}  // namespace

}  // namespace fxhost
