// Error reports, the last-error record, warnings, copies and clones.
#include <atomic>
#include <cstdio>
#include <memory>
#include <set>
#include <thread>

#include "vorn_test.h"

namespace {

// Installs a sink that appends each warning text to a static vector, cleared on construction, and
// reinstalls the previous sink on destruction, so a test sees only warnings raised inside its
// scope.
struct WarningCapture {
  static inline std::vector<std::string> texts;
  static void sink(const char* text, const char*, const char*, int) { texts.emplace_back(text); }
  vorn::detail::warning_sink_t previous;
  WarningCapture() : previous(vorn::detail::set_warning_sink(&sink)) { texts.clear(); }
  ~WarningCapture() { vorn::detail::set_warning_sink(previous); }
};

struct ReportCase {
  const char* func;
  const char* file;
  int line;
  int oserr;  // errno to capture, 0 for none
  bool warn;
  const char* expected;
};

// The "file(line): " prefix appears only with both a file and a nonzero line, the "in function"
// line only with a function name, and a captured errno adds an os_error line with the system text,
// e.g. 4321 gives "Unknown system error.".
const ReportCase kReports[] = {
    {"f", "a.cpp", 12, 0, false, "a.cpp(12): ERROR\n    in function 'f':\n    msg"},
    {nullptr, "a.cpp", 12, 0, false, "a.cpp(12): ERROR\n    msg"},
    {"f", "a.cpp", 0, 0, false, "ERROR\n    msg"},
    {"f", nullptr, 7, 0, false, "ERROR\n    msg"},
    {nullptr, nullptr, 0, 0, false, "ERROR\n    msg"},
    {"f", "a.cpp", 12, 0, true, "a.cpp(12): WARNING\n    in function 'f':\n    msg"},
    {"f", "a.cpp", 12, ENOENT, false,
     "a.cpp(12): ERROR\n    in function 'f':\n    msg\n    os_error(2): No such file or directory"},
    {"f", "a.cpp", 12, 4321, false,
     "a.cpp(12): ERROR\n    in function 'f':\n    msg\n    os_error(4321): Unknown system error."},
};

TEST(VornError, ReportLayouts) {
  for (const ReportCase& c : kReports) {
    VornError e(c.func, c.file, c.line);
    e("msg");
    if (c.oserr) {
      // errno is set right before do_oserr because that call reads its current value.
      errno = c.oserr;
      e.do_oserr();
    }
    if (c.warn) e.do_warn();
    {
      // what() writes the report once to the debug output with a trailing newline and also records
      // it as the last-error string, checked after this scope.
      vorn::test::DebugCapture debug;
      EXPECT_EQ(std::string(e.what()), c.expected);
      ASSERT_EQ(debug.lines().size(), 1u);
      EXPECT_EQ(debug.lines()[0], std::string(c.expected) + "\n");
    }
    EXPECT_EQ(std::string(vorn_get_last_error_string()), c.expected);
    if (c.warn) {
      WarningCapture capture;
      e = VornError();  // releases nothing: e is assigned, not destroyed
    }
  }
}

// With errno 0, do_oserr records id 0 and the report gets no os_error line.
TEST(VornError, OsErrorIdZeroAddsNoLine) {
  errno = 0;
  VornError e("f", "a.cpp", 1);
  e("m").do_oserr();
  EXPECT_EQ(std::string(e.what()), "a.cpp(1): ERROR\n    in function 'f':\n    m");
  EXPECT_EQ(e.get_oserr_id(), 0);
}

// The call operators chain: the first sets the message, the second the id. Each what() writes one
// debug line, two here, yet returns the same text; the id becomes the last error and is also what
// process() and the int conversion give.
TEST(VornError, ProcessingSetsLastErrorAndWhatRepeats) {
  VornError e("f", "x.cpp", 3);
  e("boom")(-4);
  vorn::test::DebugCapture debug;
  const std::string first = e.what();
  const std::string second = e.what();
  EXPECT_EQ(first, second);
  EXPECT_EQ(debug.lines().size(), 2u);
  EXPECT_EQ(vorn_get_last_error(), -4);
  EXPECT_EQ(e.process(), -4);
  EXPECT_EQ(static_cast<int>(e), -4);
}

// A temporary flagged with do_process reports itself when destroyed, setting last error -9 and its
// text; the unflagged temporary with -11 leaves that record as it was.
TEST(VornError, ReleaseProcessesFlaggedErrors) {
  { VornError("f", "p.cpp", 9)("processed")(-9).do_process(); }
  EXPECT_EQ(vorn_get_last_error(), -9);
  EXPECT_EQ(std::string(vorn_get_last_error_string()),
            "p.cpp(9): ERROR\n    in function 'f':\n    processed");
  { VornError("f", "p.cpp", 9)("unflagged")(-11); }
  EXPECT_EQ(vorn_get_last_error(), -9);  // nothing reported without a flag
}

// vorn_warn passes the formatted WARNING report to the installed sink, writes it to the debug
// output and records it as last error with id -1.
TEST(VornError, WarningGoesToSinkAndLastError) {
  WarningCapture capture;
  vorn::test::DebugCapture debug;
  vorn_warn("careful", "g", "w.cpp", 5);
  const std::string expected = "w.cpp(5): WARNING\n    in function 'g':\n    careful";
  ASSERT_EQ(WarningCapture::texts.size(), 1u);
  EXPECT_EQ(WarningCapture::texts[0], expected);
  EXPECT_EQ(debug.lines(), std::vector<std::string>{expected + "\n"});
  EXPECT_EQ(vorn_get_last_error(), -1);
  EXPECT_EQ(std::string(vorn_get_last_error_string()), expected);
}

// With no capture installed the default sink prints the report plus a newline to standard error;
// without function, file or line the report is just the header and message.
TEST(VornError, DefaultWarningSinkPrintsToStandardError) {
  testing::internal::CaptureStderr();
  vorn_warn("to stderr", nullptr, nullptr, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARNING\n    to stderr\n");
}

// vorn_err throws with id -1; vorn_lasterr throws with id 1 when errno is set beforehand, and its
// report gets no os_error line.
TEST(VornError, PlainRaisers) {
  try {
    vorn_err("plain", "h", "e.cpp", 2);
    FAIL();
  } catch (VornError& e) {
    EXPECT_EQ(e.get_id(), -1);
    EXPECT_STREQ(e.get_msg(), "plain");
  }
  errno = EACCES;
  try {
    vorn_lasterr("last", "h", "e.cpp", 2);
    FAIL();
  } catch (VornError& e) {
    EXPECT_EQ(e.get_id(), 1);
    EXPECT_EQ(std::string(e.what()), "e.cpp(2): ERROR\n    in function 'h':\n    last");
  }
}

// Each "%%" pair collapses to one "%" while other specifiers such as %s, %n and %d stay as plain
// text; a null text gives an empty message.
TEST(VornError, CallerTextIsNeverAFormat) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {{"50%% %s %n", "50% %s %n"}, {"%%%%", "%%"}, {"%d%", "%d%"}, {"", ""}, {nullptr, ""}};
  for (const auto& c : cases) {
    try {
      vorn_err(c.text, "f", "t.cpp", 1);
    } catch (VornError& e) {
      EXPECT_STREQ(e.get_msg(), c.message);
    }
  }
  // Text longer than the message buffer is cut, so 5000 'x' keep 4095.
  const std::string long_text(5000, 'x');
  try {
    vorn_err(long_text.c_str(), nullptr, nullptr, 0);
  } catch (VornError& e) {
    EXPECT_EQ(std::string(e.get_msg()), std::string(4095, 'x'));
  }
}

// Formatted messages obey the same cap: 9000 'y' passed through %s leave 4095 bytes.
TEST(VornError, MessagesAreCutAt4095Bytes) {
  VornError e;
  e("%s", std::string(9000, 'y').c_str());
  EXPECT_EQ(std::string(e.get_msg()).size(), 4095u);
}

// A copy keeps the very same file and function pointers, while clone() makes its own texts with
// different pointers; a copy made from a clone stays readable after the clone is deleted.
TEST(VornError, CopiesShareLiteralsClonesOwnTexts) {
  VornError e("func", "file.cpp", 10);
  e("m")(-3);
  VornError copy(e);
  EXPECT_EQ(copy.get_file(), e.get_file());
  EXPECT_EQ(copy.get_func(), e.get_func());
  EXPECT_EQ(copy.get_id(), -3);

  std::unique_ptr<VornError> clone(e.clone());
  EXPECT_NE(clone->get_file(), e.get_file());
  EXPECT_STREQ(clone->get_file(), "file.cpp");
  EXPECT_STREQ(clone->get_func(), "func");

  auto* from_clone = new VornError(*clone);
  clone.reset();
  EXPECT_STREQ(from_clone->get_file(), "file.cpp");
  EXPECT_STREQ(from_clone->get_func(), "func");
  EXPECT_EQ(std::string(from_clone->what()), "file.cpp(10): ERROR\n    in function 'func':\n    m");
  delete from_clone;
}

// A clone of an error with no function gets an empty name, so its report shows "in function ''"
// where the original omits that line.
TEST(VornError, CloneWithoutFunctionReportsEmptyQuotes) {
  VornError e(nullptr, "c.cpp", 4);
  e("m");
  std::unique_ptr<VornError> clone(e.clone());
  EXPECT_STREQ(clone->get_func(), "");
  EXPECT_EQ(std::string(clone->what()), "c.cpp(4): ERROR\n    in function '':\n    m");
}

// Assigning a clone to itself keeps its owned file and message readable afterwards.
TEST(VornError, SelfAssignmentKeepsEverything) {
  std::unique_ptr<VornError> clone(VornError("f", "s.cpp", 8)("m").clone());
  VornError& self = *clone;
  self = *clone;
  EXPECT_STREQ(self.get_file(), "s.cpp");
  EXPECT_STREQ(self.get_msg(), "m");
}

// VornError can be caught as std::exception, and what() through the base gives the same report.
TEST(VornError, CaughtAsStdException) {
  try {
    throw VornError("f", "a.cpp", 1)("as std");
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "a.cpp(1): ERROR\n    in function 'f':\n    as std");
  }
}

// A flag mask becomes one bracketed name per set bit, so 0xF lists all four; the error keeps the
// base's file, and with the last argument true the function only warns, a zero mask leaving the
// list empty.
TEST(VornError, WrapArrayReportError) {
  VornError base("w", "wa.cpp", 3);
  try {
    wrap_array_report_error(base, 0xF, 0, false);
    FAIL();
  } catch (VornError& e) {
    EXPECT_STREQ(e.get_msg(),
                 "Runtime error during type conversion: Flags: [rank][rng min][rng max][rounding]");
    EXPECT_STREQ(e.get_file(), "wa.cpp");
  }
  WarningCapture capture;
  wrap_array_report_error(base, 0, 0, true);
  ASSERT_EQ(WarningCapture::texts.size(), 1u);
  EXPECT_EQ(WarningCapture::texts[0],
            "wa.cpp(3): WARNING\n    in function 'w':\n    Runtime error during type conversion: Flags: ");
}

// A second restore() call, and the destructor after it, must run without failing.
TEST(VMemDbgSuspend, RestoresOnce) {
  VMemDbgSuspend guard;
  guard.restore();
  guard.restore();
}

}  // namespace

namespace {

// Four threads each process 500 errors with ids -1 to -4; the final id and text must come from one
// report, e.g. id -3 pairs with "t.cpp(3)" and "thread 2".
TEST(VornError, ConcurrentProcessingKeepsARecordOfOneReport) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) VornError("f", "t.cpp", t + 1)("thread %d", t)(-(t + 1)).process();
    });
  for (auto& thread : threads) thread.join();
  const int id = vorn_get_last_error();
  ASSERT_TRUE(id >= -4 && id <= -1);
  EXPECT_EQ(std::string(vorn_get_last_error_string()), "t.cpp(" + std::to_string(-id) +
                                                           "): ERROR\n    in function 'f':\n    thread " +
                                                           std::to_string(-id - 1));
}

}  // namespace

namespace {

// Every thread reads reports while the others process errors: each what() is the report of its
// own error, the last-error text is always one whole report, and warnings reach whichever sink is
// installed while another thread swaps the sinks. Under the sanitizers this also shows that no
// text is read after another thread freed it.
std::atomic<int> g_deliveries{0};
// Two distinct sinks so each swap really changes the installed pointer, while every delivery still
// counts once.
void count_delivery(const char*, const char*, const char*, int) { ++g_deliveries; }
void count_delivery_too(const char*, const char*, const char*, int) { ++g_deliveries; }

TEST(VornError, ReportsAreReadSafelyFromSeveralThreads) {
  constexpr int kThreads = 4, kRounds = 300;
  // shared is const and read by every thread at once; reports holds every text the last-error
  // record may show at any moment.
  const VornError shared("shared", "s.cpp", 1);
  const std::string shared_report = "s.cpp(1): ERROR\n    in function 'shared':\n    ";
  std::set<std::string> reports = {shared_report, "WARNING\n    w"};
  std::vector<std::string> own;
  for (int t = 0; t < kThreads; ++t) {
    own.push_back("t.cpp(" + std::to_string(t + 1) + "): ERROR\n    in function 'f':\n    thread " +
                  std::to_string(t));
    reports.insert(own.back());
  }

  const vorn::detail::warning_sink_t previous = vorn::detail::set_warning_sink(&count_delivery);
  g_deliveries = 0;
  // Workers spin until all four workers and the swapper have started, so sink swaps overlap the
  // warnings.
  std::atomic<int> ready{0};
  std::atomic<bool> swapping{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      ++ready;
      while (ready < kThreads + 1) std::this_thread::yield();
      for (int i = 0; i < kRounds; ++i) {
        VornError error("f", "t.cpp", t + 1);
        error("thread %d", t);
        EXPECT_EQ(error.what(), own[t]);
        EXPECT_EQ(shared.what(), shared_report);
        EXPECT_EQ(reports.count(vorn_get_last_error_string()), 1u);
        vorn_warn("w", nullptr, nullptr, 0);
      }
    });
  std::thread swapper([&] {
    ++ready;
    // Sinks alternate until the workers finish; both count, so the total must be kThreads *
    // kRounds = 1200.
    for (int i = 0; swapping; ++i)
      vorn::detail::set_warning_sink(i % 2 ? &count_delivery : &count_delivery_too);
  });
  for (auto& thread : threads) thread.join();
  swapping = false;
  swapper.join();
  // Restores the sink installed before this test so later tests see the usual sink.
  vorn::detail::set_warning_sink(previous);
  EXPECT_EQ(g_deliveries, kThreads * kRounds);
}

}  // namespace
