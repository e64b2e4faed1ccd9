// VBF files under faults: every write, seek, truncate and close of a write and an append run
// failed in turn, writers killed at many moments, and a disk that fills up. After each the file
// opens and holds every stack whose write returned, byte for byte.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "VBFFile.h"
#include "file_test_support.h"
#include "vorn_test.h"

namespace {

using vorn::platform::FileCalls;
using vorn::test::file_bytes;
using vorn::test::FileCallsOverride;
using vorn::test::put_file_bytes;
using vorn::test::TempFolder;

// --- The stacks of the runs ----------------------------------------------------------------------

struct Expected {
  std::string name;
  boost::shared_ptr<VStackImp> stack;
};

boost::shared_ptr<VStackImp> filled(int type, const std::vector<uint64_t>& sizes, const std::string& name,
                                    unsigned seed) {
  auto stack = boost::make_shared<VStackImp>(0);
  stack->create(sizes, type);
  stack->set_name(name);
  const auto bytes = vorn::test::sample_bytes(stack->get_size(0), seed);
  std::copy(bytes.begin(), bytes.end(), stack->get_data_ptr());
  return stack;
}

// A growing stack: planes of 8 x 4 uint16, two written one at a time, then completed.
constexpr uint64_t kPlane = 8 * 4;
// Transfer buffers of the small stacks' size keep the many runs quick.
constexpr uint32_t kChunk = 4096;

// The stacks of a run: stored `name`, compressed `name`z and growing `name`g.
std::vector<Expected> run_stacks(const std::string& name) {
  return {{name, filled(VORN_DT_UINT16, {16, 8}, name, 1)},
          {name + "z", filled(VORN_DT_SINGLE, {16, 8}, name + "z", 2)},
          {name + "g", filled(VORN_DT_UINT16, {8, 4, 2}, name + "g", 3)}};
}

// Writes each stack of a run in a try of its own and calls `returned` with the index of each whose
// write returned. The growing stack gets its two planes one at a time, then is completed.
void write_stacks(VBFFileInterface& file, const std::vector<Expected>& stacks,
                  const std::function<void(size_t)>& returned) {
  for (size_t i = 0; i < 2; ++i) {
    try {
      file.set_compression(static_cast<int>(i), 6);
      file.write(stacks[i].stack.get(), 0);
      returned(i);
    } catch (std::exception&) {
    }
  }
  try {
    auto stack = file.add_stack(false);
    stack->create(std::vector<uint64_t>{8, 4, 0}, VORN_DT_UINT16);
    stack->set_name(stacks[2].name);
    const unsigned char* data = stacks[2].stack->get_data_ptr();
    stack->write(VORN_DT_UINT16, data, nullptr, kPlane);
    stack->write(VORN_DT_UINT16, data + 2 * kPlane, nullptr, kPlane);
    stack->write(VORN_DT_UINT16);
    returned(2);
  } catch (std::exception&) {
  }
}

// The run of a writer: opens `path` in `mode`, writes the three stacks and closes. `opened` tells
// whether the open succeeded.
std::vector<Expected> writer_run(const std::string& path, VFile::mode mode, bool& opened) {
  opened = false;
  VBFFile file;
  try {
    file.open(VPropstring(path, VPropstring::utf8), mode);
  } catch (std::exception&) {
    return {};
  }
  opened = true;
  file->set_chunk_size(kChunk);
  const auto stacks = run_stacks(mode == VFile::mode_write ? "w" : "a");
  std::vector<Expected> done;
  write_stacks(*file, stacks, [&](size_t i) { done.push_back(stacks[i]); });
  try {
    file->close();
  } catch (std::exception&) {
  }
  return done;
}

// The file opens and holds exactly the expected stacks, with their names, sizes and bytes.
testing::AssertionResult holds(const std::string& path, const std::vector<Expected>& expected) {
  try {
    VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_read);
    file->set_chunk_size(kChunk);
    if (file->get_num_stacks() != static_cast<int>(expected.size()))
      return testing::AssertionFailure() << file->get_num_stacks() << " stacks, expected " << expected.size();
    for (size_t i = 0; i < expected.size(); ++i) {
      const auto stack = file->get_stack(i);
      const VStackImp& want = *expected[i].stack;
      std::vector<unsigned char> bytes(want.get_size(0));
      if (stack->get_sizes() == want.get_sizes() && stack->get_dt() == want.get_dt())
        stack->read(want.get_dt(), bytes.data(), nullptr);
      if (stack->get_name() != expected[i].name || stack->get_sizes() != want.get_sizes() ||
          stack->get_dt() != want.get_dt() ||
          std::memcmp(bytes.data(), want.get_data_ptr(), bytes.size()) != 0)
        return testing::AssertionFailure() << "stack " << i << " (" << stack->get_name() << ") differs";
    }
  } catch (std::exception& e) {
    return testing::AssertionFailure() << "does not open: " << e.what();
  }
  return testing::AssertionSuccess();
}

// The file of two stacks that the append runs start from.
std::vector<unsigned char> base_file(const std::string& path, std::vector<Expected>& stacks) {
  VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_write);
  stacks = {{"one", filled(VORN_DT_UINT8, {12, 5}, "one", 4)},
            {"two", filled(VORN_DT_INT16, {6, 5}, "two", 5)}};
  for (const Expected& e : stacks) file->write(e.stack.get(), 0);
  file->close();
  return file_bytes(path);
}

std::vector<Expected> joined(std::vector<Expected> a, const std::vector<Expected>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// --- System calls that fail ----------------------------------------------------------------------

enum class Call { write, seek, truncate, close };
const char* const kCallNames[] = {"write", "seek", "truncate", "close"};

// Counts the calls of each kind and fails the n-th call of one kind with an error.
struct Faults {
  static inline FileCalls system;
  static inline int counts[4];
  static inline Call kind = Call::write;
  static inline int fail_at = 0;
  static inline int error = 0;

  static bool hit(Call call) { return ++counts[static_cast<int>(call)] == fail_at && call == kind; }
  static ssize_t write(int fd, const void* buffer, size_t count) {
    if (hit(Call::write)) return errno = error, -1;
    return system.write(fd, buffer, count);
  }
  static off_t lseek(int fd, off_t offset, int whence) {
    if (hit(Call::seek)) return errno = error, -1;
    return system.lseek(fd, offset, whence);
  }
  static int ftruncate(int fd, off_t length) {
    if (hit(Call::truncate)) return errno = error, -1;
    return system.ftruncate(fd, length);
  }
  static int close(int fd) {
    // Linux releases the descriptor whatever close reports.
    const bool fail = hit(Call::close);
    const int result = system.close(fd);
    return fail ? (errno = error, -1) : result;
  }

  // Installs the counting table; fail_at 0 fails nothing.
  static void arm(FileCallsOverride& table, Call call, int n, int e) {
    system = vorn::platform::system_file_calls();
    std::fill(std::begin(counts), std::end(counts), 0);
    kind = call;
    fail_at = n;
    error = e;
    table.calls().write = &Faults::write;
    table.calls().lseek = &Faults::lseek;
    table.calls().ftruncate = &Faults::ftruncate;
    table.calls().close = &Faults::close;
  }
};

struct FaultRun {
  const char* name;
  VFile::mode mode;
};

TEST(VbfFaults, EverySingleFailedCallKeepsTheCompleteStacks) {
  TempFolder folder;
  const std::string path = folder.file("f.vbf");
  std::vector<Expected> base;
  const auto base_bytes = base_file(folder.file("base.vbf"), base);
  const FaultRun runs[] = {{"write run", VFile::mode_write}, {"append run", VFile::mode_append}};
  for (const FaultRun& run : runs) {
    const bool appending = run.mode == VFile::mode_append;
    auto prepare = [&] {
      if (appending)
        put_file_bytes(path, base_bytes);
      else
        std::remove(path.c_str());
    };
    // A clean run: how many calls of each kind there are to fail.
    int calls[4];
    {
      prepare();
      FileCallsOverride table;
      Faults::arm(table, Call::write, 0, 0);
      bool opened;
      const auto done = writer_run(path, run.mode, opened);
      std::copy(std::begin(Faults::counts), std::end(Faults::counts), calls);
      ASSERT_EQ(done.size(), 3u) << run.name;
    }
    for (Call call : {Call::write, Call::seek, Call::truncate, Call::close}) {
      for (int error : {ENOSPC, EIO}) {
        for (int n = 1; n <= calls[static_cast<int>(call)]; ++n) {
          SCOPED_TRACE(std::string(run.name) + ", " + kCallNames[static_cast<int>(call)] + " " +
                       std::to_string(n) + " fails with " + std::strerror(error));
          prepare();
          bool opened;
          std::vector<Expected> done;
          {
            FileCallsOverride table;
            Faults::arm(table, call, n, error);
            done = writer_run(path, run.mode, opened);
          }
          if (!opened && !appending) {
            // The file never became a stack file: nothing was written into it.
            EXPECT_TRUE(file_bytes(path).empty());
            continue;
          }
          EXPECT_TRUE(holds(path, appending ? joined(base, done) : done));
        }
      }
    }
  }
}

TEST(VbfFaults, FailedClosingBlockKeepsTheHeadersPositionAndIsReportedOnce) {
  TempFolder folder;
  const std::string path = folder.file("c.vbf");
  std::vector<Expected> base;
  base_file(path, base);
  const auto before = file_bytes(path);
  uint64_t old_meta = 0;
  std::memcpy(&old_meta, before.data() + 26, 8);
  VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_append);
  const auto more = run_stacks("x");
  size_t returned = 0;
  write_stacks(*file, more, [&](size_t) { ++returned; });
  ASSERT_EQ(returned, 3u);
  {
    FileCallsOverride table;
    Faults::arm(table, Call::write, 1, ENOSPC);  // the closing block's first write
    try {
      file->close();
      ADD_FAILURE() << "closed";
    } catch (VornError& e) {
      EXPECT_EQ(e.get_id(), VORN_ERR_FILE_IO);
      EXPECT_EQ(e.get_oserr_id(), ENOSPC);
    }
  }
  EXPECT_NO_THROW(file->close());  // reported once
  const auto after = file_bytes(path);
  uint64_t meta = 0;
  std::memcpy(&meta, after.data() + 26, 8);
  EXPECT_EQ(meta, old_meta);  // the old tag block is still the file's
  EXPECT_TRUE(holds(path, joined(base, more)));
}

// --- Writers killed at many moments --------------------------------------------------------------

// Kills the process at its n-th write, seek or truncate: before the call, or (odd n, writes)
// after half of its bytes.
struct Killer {
  static inline FileCalls system;
  static inline int count = 0;
  static inline int kill_at = 0;

  static bool due() { return ++count == kill_at; }
  static ssize_t write(int fd, const void* buffer, size_t n) {
    if (due()) {
      if (kill_at % 2 && n > 1) system.write(fd, buffer, n / 2);
      raise(SIGKILL);
    }
    return system.write(fd, buffer, n);
  }
  static off_t lseek(int fd, off_t offset, int whence) {
    if (due()) raise(SIGKILL);
    return system.lseek(fd, offset, whence);
  }
  static int ftruncate(int fd, off_t length) {
    if (due()) raise(SIGKILL);
    return system.ftruncate(fd, length);
  }
  static void arm(FileCallsOverride& table, int n) {
    system = vorn::platform::system_file_calls();
    count = 0;
    kill_at = n;
    table.calls().write = &Killer::write;
    table.calls().lseek = &Killer::lseek;
    table.calls().ftruncate = &Killer::ftruncate;
  }
};

// The run of a child writer: reports the index of each stack whose write returned on `report`.
void child_writer(const std::string& path, VFile::mode mode, int report) {
  FileCallsOverride table;
  Killer::arm(table, Killer::kill_at);
  VBFFile file(VPropstring(path, VPropstring::utf8), mode);
  file->set_chunk_size(kChunk);
  write_stacks(*file, run_stacks(mode == VFile::mode_write ? "w" : "a"), [&](size_t i) {
    const char index = static_cast<char>(i);
    (void)!::write(report, &index, 1);
  });
  file->close();
}

// The stacks a killed child reported, in the order of the run.
std::vector<Expected> reported(const std::string& indices, VFile::mode mode) {
  const auto stacks = run_stacks(mode == VFile::mode_write ? "w" : "a");
  std::vector<Expected> done;
  for (char i : indices) done.push_back(stacks[static_cast<size_t>(i)]);
  return done;
}

TEST(VbfFaults, WriterKilledAtAnyMomentLeavesTheReturnedStacks) {
  TempFolder folder;
  const std::string path = folder.file("k.vbf");
  std::vector<Expected> base;
  const auto base_bytes = base_file(folder.file("base.vbf"), base);
  std::mt19937 random(26);
  for (VFile::mode mode : {VFile::mode_write, VFile::mode_append}) {
    const bool appending = mode == VFile::mode_append;
    auto prepare = [&] {
      if (appending)
        put_file_bytes(path, base_bytes);
      else
        std::remove(path.c_str());
    };
    // The calls of a whole run, counted without killing.
    prepare();
    int total;
    {
      int pipe_ends[2];
      ASSERT_EQ(pipe(pipe_ends), 0);
      Killer::kill_at = 0;
      child_writer(path, mode, pipe_ends[1]);
      total = Killer::count;
      close(pipe_ends[0]);
      close(pipe_ends[1]);
    }
    ASSERT_GT(total, 20);
    // Moments spread over the run, the first and the last call among them.
    std::vector<int> moments = {1, total};
    for (int i = 0; i < 12; ++i) moments.push_back(1 + static_cast<int>(random() % total));
    for (int moment : moments) {
      SCOPED_TRACE(std::string(appending ? "append" : "write") + ", killed at call " +
                   std::to_string(moment) + " of " + std::to_string(total));
      prepare();
      int pipe_ends[2];
      ASSERT_EQ(pipe(pipe_ends), 0);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        close(pipe_ends[0]);
        Killer::kill_at = moment;
        try {
          child_writer(path, mode, pipe_ends[1]);
        } catch (...) {
          _exit(2);
        }
        _exit(1);  // not killed: the moment was missed
      }
      close(pipe_ends[1]);
      std::string returned;
      char byte;
      while (read(pipe_ends[0], &byte, 1) == 1) returned += byte;
      close(pipe_ends[0]);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
      const auto done = reported(returned, mode);
      if (!appending && done.empty() && file_bytes(path).size() < 26 + 8) {
        // Killed before its file header was whole: no stack was there to keep.
        continue;
      }
      EXPECT_TRUE(holds(path, appending ? joined(base, done) : done));
    }
  }
}

// --- A disk that fills up ------------------------------------------------------------------------

// Runs `body` in a child process with a tmpfs of `size` mounted at `folder` in a private mount
// namespace; returns what the child reported: empty when all went well, "skip: ..." when no
// such mount could be made.
template <class Body>
std::string on_small_disk(const std::string& folder, const char* size, Body body) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    close(pipe_ends[0]);
    std::string result;
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    bool ready = unshare(uid == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) == 0;
    if (ready && uid != 0) {
      // Root in the new user namespace: allowed to mount there.
      std::ofstream("/proc/self/setgroups") << "deny";
      std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
      std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    ready = ready && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mount("tmpfs", folder.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    if (!ready) {
      result = std::string("skip: no private tmpfs (") + std::strerror(errno) + ")";
    } else {
      try {
        result = body();
      } catch (std::exception& e) {
        result = std::string("unexpected error: ") + e.what();
      }
    }
    (void)!::write(pipe_ends[1], result.data(), result.size());
    _exit(0);
  }
  close(pipe_ends[1]);
  std::string result;
  char buffer[256];
  for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) result.append(buffer, n);
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    result += " (child ended with status " + std::to_string(status) + ")";
  return result;
}

// Checks of the child, collected as text.
struct Report {
  std::ostringstream text;
  void check(bool ok, const std::string& what) {
    if (!ok) text << what << "; ";
  }
  void full_disk_error(const std::function<void()>& step, const std::string& what) {
    try {
      step();
      text << what << " did not fail; ";
    } catch (VornError& e) {
      check(e.get_id() == VORN_ERR_FILE_IO && e.get_oserr_id() == ENOSPC,
            what + " failed with " + std::to_string(e.get_id()) + " " + e.get_msg() + " " + e.get_oserr());
    }
  }
};

TEST(VbfFaults, FullDiskDuringWriteAndClose) {
  TempFolder folder;
  const std::string disk = folder.file("disk");
  ASSERT_EQ(mkdir(disk.c_str(), 0700), 0);
  const std::string result = on_small_disk(disk, "256k", [&]() -> std::string {
    Report report;
    const std::string path = disk + "/full.vbf";
    std::vector<Expected> done;
    {
      VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_write);
      file->set_creator(std::string(16384, 'c'));  // a closing block of several pages
      for (int i = 0;; ++i) {
        const auto stack = filled(VORN_DT_UINT8, {200, 200}, "s" + std::to_string(i), i);
        try {
          file->write(stack.get(), 0);
          done.push_back({stack->get_name(), stack});
        } catch (VornError& e) {
          report.check(e.get_id() == VORN_ERR_FILE_IO && e.get_oserr_id() == ENOSPC,
                       std::string("write failed with ") + e.get_msg() + " " + e.get_oserr());
          break;
        }
        if (i == 100) return "the disk never filled";
      }
      report.check(!done.empty(), "no stack fitted");
      // What the failed stack gave back is taken again: the closing block finds no room.
      std::ofstream filler(disk + "/filler", std::ios::binary);
      const std::string page(4096, 'f');
      while (filler.write(page.data(), page.size()) && filler.flush()) {
      }
      report.full_disk_error([&] { file->close(); }, "close");
    }
    report.check(holds(path, done), "after the full disk: " + std::string(holds(path, done).message()));
    // Room again: appending goes on after what the file holds.
    std::remove((disk + "/filler").c_str());
    const auto last = filled(VORN_DT_UINT8, {20, 20}, "last", 9);
    {
      VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_append);
      file->write(last.get(), 0);
      file->close();
    }
    done.push_back({"last", last});
    report.check(holds(path, done), "after appending: " + std::string(holds(path, done).message()));
    return report.text.str();
  });
  if (result.rfind("skip:", 0) == 0) GTEST_SKIP() << result;
  EXPECT_EQ(result, "");
}

}  // namespace
