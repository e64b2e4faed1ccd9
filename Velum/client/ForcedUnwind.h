// ForcedUnwind.h -- threads ended from outside while they run the client's or the module's code.
//
// The interpreter ends a thread that calls into it during its exit with pthread_exit, which
// unwinds the thread's stack as a foreign exception (abi::__forced_unwind). Every catch-all on
// such a path must let it pass, or the process aborts with "exception not rethrown".
#pragma once

/// Marks a function whose catch-all first rethrows abi::__forced_unwind. The unwinding carries no
/// C++ object, so the handler binds a null reference, which the undefined-behaviour sanitizer
/// would report.
#define VORN_RETHROWS_FORCED_UNWIND __attribute__((no_sanitize("null")))

namespace Proxy {

/// To be called where forced unwinding is caught on its way out of a thread, before rethrowing.
/// The unwinding skips the epilogues of the frames it leaves, so under the address sanitizer
/// their red zones stay poisoned, and the thread's exit code (key destructors) runs on that memory
/// and would report stale poison as an overflow. The thread never returns into any of its frames
/// again, so the shadow of its whole stack is cleared. Does nothing in builds without the address
/// sanitizer. Never throws.
void forget_stack_poison() noexcept;

}  // namespace Proxy
