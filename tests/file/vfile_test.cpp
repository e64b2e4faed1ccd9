// VFile and the VFileAccess string helpers: errors, exclusive opening, transfers, strings.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "VFile.h"
#include "file_test_support.h"
#include "vorn_test.h"

namespace {

using vorn::test::file_bytes;
using vorn::test::put_file_bytes;
using vorn::test::TempFolder;

// --- The error table ---------------------------------------------------------------------------

struct ErrorCase {
  // Label passed to SCOPED_TRACE so a failing expectation names the case it came from.
  const char* name;
  // Runs against a fresh, empty TempFolder and is expected to throw VornError; returning normally
  // counts as a failure.
  std::function<void(const TempFolder&)> action;
  const char* function;
  const char* message;
  // Expected get_id() value: -1 for most refusals, -3 for failed transfers, -15 for an invalid
  // chunk size.
  int code;
  // True when the error must carry a positive OS error id and the text from what() must contain
  // "os_error(".
  bool os_error;
};

// Writes a 3-byte file and opens it for reading. The still-open VFile is then handed to second, so
// the second call always meets an object that already holds a descriptor.
void open_twice(const TempFolder& t, void (*second)(VFile&, const std::string&)) {
  put_file_bytes(t.file("a"), {1, 2, 3});
  VFile f(t.file("a"), VFile::mode_read);
  second(f, t.file("a"));
}

// ErrorTable runs each entry in its own TempFolder, so files made by one case never reach another.
const ErrorCase kErrors[] = {
    {"open while open",
     [](const TempFolder& t) {
       open_twice(t, [](VFile& f, const std::string& p) { f.open(p, VFile::mode_read); });
     },
     "VFile::open", "File already open or attached!", -1, false},
    {"attach while open",
     [](const TempFolder& t) {
       // The expected message is the already-open one, so that check fires before descriptor 0 is
       // used at all.
       open_twice(t, [](VFile& f, const std::string&) { f.attach(0, VFile::mode_read); });
     },
     "VFile::attach", "File already open or attached!", -1, false},
    {"invalid mode", [](const TempFolder& t) { VFile f(t.file("a"), VFile::mode(3)); }, "VFile::open",
     "Invalid file mode when opening file.", -1, false},
    {"mode none", [](const TempFolder& t) { VFile f(t.file("a"), VFile::mode_none); }, "VFile::open",
     "Invalid file mode when opening file.", -1, false},
    {"missing file, read", [](const TempFolder& t) { VFile f(t.file("missing"), VFile::mode_read); },
     "VFile::open", "Could not open file!", -1, false},
    {"missing file, append", [](const TempFolder& t) { VFile f(t.file("missing"), VFile::mode_append); },
     "VFile::open", "Could not open file!", -1, false},
    {"missing folder, write", [](const TempFolder& t) { VFile f(t.file("no/such"), VFile::mode_write); },
     "VFile::open", "Could not open file!", -1, false},
    {"a directory", [](const TempFolder& t) { VFile f(t.file(""), VFile::mode_read); }, "VFile::open",
     "Could not open file!", -1, false},
    {"a FIFO",
     [](const TempFolder& t) {
       // A FIFO is expected to give the same message as a missing file.
       ASSERT_EQ(mkfifo(t.file("fifo").c_str(), 0600), 0);
       VFile f(t.file("fifo"), VFile::mode_read);
     },
     "VFile::open", "Could not open file!", -1, false},
    {"UTF-32 path with a surrogate",
     [](const TempFolder&) { VFile f(std::wstring(L"a\xD800"), VFile::mode_write); }, "VFile::open",
     "Could not open file!", -1, false},
    {"path with a zero byte",
     [](const TempFolder& t) { VFile f(t.file("a") + std::string(1, '\0') + "b", VFile::mode_write); },
     "VFile::open", "Could not open file!", -1, false},
    {"close attached",
     [](const TempFolder&) {
       // Descriptor 0 is attached rather than opened, and close() accepts only descriptors that
       // came from open().
       VFile f;
       f.attach(0, VFile::mode_read);
       f.close();
     },
     "VFile::close", "File not opened with open(), cannot close.", -1, false},
    {"tell without file", [](const TempFolder&) { VFile().tell(); }, "VFile::tell", "File not open!", -1,
     false},
    {"seek without file", [](const TempFolder&) { VFile().seek(0); }, "VFile::seek", "File not open!", -1,
     false},
    {"read without file",
     [](const TempFolder&) {
       char c;
       VFile().read(&c, 1);
     },
     "VFile::read", "File not open!", -1, false},
    {"write without file", [](const TempFolder&) { VFile().write("x", 1); }, "VFile::write", "File not open!",
     -1, false},
    {"read past the end",
     [](const TempFolder& t) {
       put_file_bytes(t.file("a"), {1, 2, 3});
       VFile f(t.file("a"), VFile::mode_read);
       char buffer[10];
       f.read(buffer, sizeof buffer);
     },
     "VFile::read", "Failed reading 10 bytes from file!", -3, false},
    {"read of 4 GiB + 5 prints the low 32 bits",
     [](const TempFolder& t) {
       put_file_bytes(t.file("a"), {1, 2, 3});
       VFile f(t.file("a"), VFile::mode_read);
       // The overridden read reports end of file at once, so the one-byte buffer is never written
       // even though the count is far larger.
       vorn::test::FileCallsOverride at_end;  // the file ends at once; the buffer is never touched
       at_end.calls().read = [](int, void*, size_t) -> ssize_t { return 0; };
       char buffer[1];
       // 0x100000005 is 4 GiB + 5. The message keeps only the low 32 bits, 0x100000005 &
       // 0xFFFFFFFF = 5, and so reads "5 bytes".
       f.read(buffer, 0x100000005ull);
     },
     "VFile::read", "Failed reading 5 bytes from file!", -3, false},
    {"write to a file opened for reading",
     [](const TempFolder& t) {
       put_file_bytes(t.file("a"), {1, 2, 3});
       VFile f(t.file("a"), VFile::mode_read);
       // The failing system write gives an errno, so this is the one transfer case in the table
       // with os_error set.
       f.write("abc", 3);
     },
     "VFile::write", "Failed writing 3 bytes to file!", -3, true},
    {"remove a missing file", [](const TempFolder& t) { VFile::remove(t.file("missing")); }, "VFile::remove",
     "Could not remove file.", -1, true},
    {"chunk size 0", [](const TempFolder&) { VFile().set_chunk_size(0); }, "VFile::set_chunk_size",
     "Invalid chunk size!", -15, false},
};

// Only VornError is caught. Any other exception escapes the loop and fails the whole test, not
// just one case.
TEST(VFile, ErrorTable) {
  for (const ErrorCase& c : kErrors) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    try {
      c.action(folder);
      ADD_FAILURE() << "no error";
    } catch (VornError& e) {
      EXPECT_STREQ(e.get_func(), c.function);
      EXPECT_STREQ(e.get_msg(), c.message);
      EXPECT_EQ(e.get_id(), c.code);
      // The OS error text is streamed so a mismatch shows what the system reported.
      EXPECT_EQ(e.get_oserr_id() > 0, c.os_error) << e.get_oserr();
      // The report carries the system's text exactly when it has an error to show.
      EXPECT_EQ(std::string(e.what()).find("os_error(") != std::string::npos, c.os_error);
    }
  }
}

// --- System calls that fail or move one byte at a time -----------------------------------------

struct Injected {
  // Kept static because the members below are used as plain function pointers and cannot capture
  // state; each test resets it before use.
  static inline int calls = 0;
  static inline int fail_errno = 0;
  // Every other call is interrupted; the others move a single byte.
  static ssize_t read(int fd, void* buffer, size_t n) {
    // Odd-numbered calls fail with EINTR. Even-numbered calls move at most one byte, so VFile must
    // retry and loop until the whole count is moved.
    if (++calls % 2) return errno = EINTR, -1;
    // A zero-byte request stays zero instead of becoming one byte.
    return ::read(fd, buffer, n ? 1 : 0);
  }
  static ssize_t write(int fd, const void* buffer, size_t n) {
    if (++calls % 2) return errno = EINTR, -1;
    return ::write(fd, buffer, n ? 1 : 0);
  }
  // Fails every call with whatever errno the running case stored in fail_errno.
  static ssize_t failing_read(int, void*, size_t) { return errno = fail_errno, -1; }
  static ssize_t failing_write(int, const void*, size_t) { return errno = fail_errno, -1; }
  static int failing_flock(int, int) { return errno = EINTR, -1; }
};

// The counters and overrides are set before the VFile is opened, so every read and write of the
// object goes through Injected.
TEST(VFile, TransfersLoopOverInterruptsAndSingleBytes) {
  TempFolder folder;
  const auto data = vorn::test::sample_bytes(1000);
  vorn::test::FileCallsOverride override;
  override.calls().read = &Injected::read;
  override.calls().write = &Injected::write;
  Injected::calls = 0;
  {
    VFile f(folder.file("a"), VFile::mode_write);
    f.write(data.data(), data.size());
    EXPECT_EQ(f.tell(), data.size());
    ASSERT_EQ(f.seek(0), 0u);
    std::vector<unsigned char> back(data.size());
    f.read(back.data(), back.size());
    EXPECT_EQ(back, data);
  }
  // 1000 bytes written one per successful call, each after one interrupted call, make 2000 calls;
  // reading them back makes 2000 more, 4000 in all.
  EXPECT_EQ(Injected::calls, 4000);
  EXPECT_EQ(file_bytes(folder.file("a")), data);
}

TEST(VFile, SystemErrorsReachTheReport) {
  struct Case {
    bool writing;
    int error;
    const char* message;
  };
  // Two write errnos and one read errno; each must come back with id -3, the errno as the OS error
  // id, and the platform's text for it.
  const Case cases[] = {{true, ENOSPC, "Failed writing 4 bytes to file!"},
                        {true, EIO, "Failed writing 4 bytes to file!"},
                        {false, EIO, "Failed reading 4 bytes from file!"}};
  TempFolder folder;
  put_file_bytes(folder.file("a"), {1, 2, 3, 4});
  for (const Case& c : cases) {
    vorn::test::FileCallsOverride override;
    override.calls().read = &Injected::failing_read;
    override.calls().write = &Injected::failing_write;
    Injected::fail_errno = c.error;
    // The file already holds 4 bytes and append mode keeps them, so the read case has data to ask
    // for.
    VFile f(folder.file("a"), VFile::mode_append);
    char buffer[4] = {};
    try {
      // Whichever call runs, the injected failure is its first system call, so the error comes
      // from the initial transfer attempt.
      c.writing ? f.write(buffer, 4) : f.read(buffer, 4);
      ADD_FAILURE() << "no error";
    } catch (VornError& e) {
      EXPECT_STREQ(e.get_msg(), c.message);
      EXPECT_EQ(e.get_id(), -3);
      EXPECT_EQ(e.get_oserr_id(), c.error);
      EXPECT_EQ(e.get_oserr(), vorn::platform::os_error_text(c.error));
    }
  }
}

// --- Opening -------------------------------------------------------------------------------------

TEST(VFile, SecondOpenOfTheSamePathFailsUntilClosed) {
  TempFolder folder;
  put_file_bytes(folder.file("a"), {7, 8, 9});
  // For each mode of the first open, every mode of a second open on the same path must be refused
  // while the first is held.
  for (VFile::mode first : {VFile::mode_read, VFile::mode_write, VFile::mode_append}) {
    SCOPED_TRACE(first);
    auto holder = std::make_unique<VFile>(folder.file("a"), first);
    // Opening in write mode emptied the file, so the original bytes are written back and the check
    // below holds for all three modes.
    if (first == VFile::mode_write) holder->write("\x07\x08\x09", 3);
    for (VFile::mode second : {VFile::mode_read, VFile::mode_write, VFile::mode_append}) {
      VFile other;
      EXPECT_VORN_THROW(other.open(folder.file("a"), second), "Could not open file!");
      EXPECT_FALSE(other.is_open());
    }
    // A refused mode_write open must not have emptied the file under its holder.
    EXPECT_EQ(file_bytes(folder.file("a")), (std::vector<unsigned char>{7, 8, 9}));
    // Destroying the holder releases its hold, so a new open of the same path must now succeed.
    holder.reset();
    VFile again(folder.file("a"), VFile::mode_read);
    EXPECT_TRUE(again.is_open());
  }
}

TEST(VFile, InterruptedLockFailsCleanly) {
  TempFolder folder;
  put_file_bytes(folder.file("a"), {1});
  vorn::test::FileCallsOverride override;
  int flock_calls = 0;
  // A static pointer lets the captureless lambda below, which must convert to a function pointer,
  // reach the local counter.
  static int* counter;
  counter = &flock_calls;
  override.calls().flock = [](int fd, int op) {
    // Interrupted twice, then the real lock.
    if (++*counter <= 2) return errno = EINTR, -1;
    // The third call goes to the real system flock, so the lock is actually taken.
    return vorn::platform::system_file_calls().flock(fd, op);
  };
  VFile f(folder.file("a"), VFile::mode_read);
  EXPECT_TRUE(f.is_open());
  // Three calls show that open retries flock after each EINTR instead of failing.
  EXPECT_EQ(flock_calls, 3);
}

TEST(VFile, ModesAndPositions) {
  TempFolder folder;
  const std::string path = folder.file("a");
  put_file_bytes(path, {1, 2, 3, 4, 5});
  {
    // Opening in write mode truncates the 5 bytes, so seeking to npos, the end, returns size 0.
    VFile f(path, VFile::mode_write);  // empties the file
    EXPECT_EQ(f.get_mode(), VFile::mode_write);
    EXPECT_EQ(f.seek(VFile::npos), 0u);
    f.write("abcdef", 6);
    // seek returns the new position, here 2, and the read that follows starts there.
    EXPECT_EQ(f.seek(2), 2u);
    char two[2];
    f.read(two, 2);  // a written file can be read
    EXPECT_EQ(std::string(two, 2), "cd");
    EXPECT_EQ(f.tell(), 4u);
  }
  {
    VFile f(path, VFile::mode_append);
    // Append mode keeps the 6 bytes written above. Seeking to npos reports the size and leaves the
    // position at 6.
    EXPECT_EQ(f.seek(VFile::npos), 6u);  // the size, and the position stays there
    EXPECT_EQ(f.tell(), 6u);
    f.write("g", 1);
    // Any failed seek returns npos instead of throwing.
    EXPECT_EQ(f.seek(VFile::npos - 1), VFile::npos);  // a failed move reports npos, throws nothing
  }
  EXPECT_EQ(file_bytes(path), (std::vector<unsigned char>{'a', 'b', 'c', 'd', 'e', 'f', 'g'}));
  {
    // Widens each char of the path into a wide string, so the path is opened through the wide
    // overload.
    VFile f(std::wstring(L"") + std::wstring(path.begin(), path.end()), VFile::mode_read);
    // remaining() is size minus position: 7 - 0 = 7 here, and 7 - 5 = 2 after seek(5).
    EXPECT_EQ(f.remaining(), 7u);
    f.seek(5);
    EXPECT_EQ(f.remaining(), 2u);
  }
  // A UTF-32 path reaches the file system as UTF-8.
  const std::wstring wide = std::wstring(path.begin(), path.end()) + L"\x00B5\x1F600";
  { VFile f(wide, VFile::mode_write); }
  // The appended code points U+00B5 and U+1F600 must appear in the name as their UTF-8 bytes.
  EXPECT_TRUE(std::filesystem::exists(path + "\xC2\xB5\xF0\x9F\x98\x80"));
  // remove converts the wide path the same way, or the file made above would not be found.
  VFile::remove(wide);
  EXPECT_FALSE(std::filesystem::exists(path + "\xC2\xB5\xF0\x9F\x98\x80"));
}

TEST(VFile, DescriptorIsNotInheritedByChildren) {
  TempFolder folder;
  VFile f(folder.file("a"), VFile::mode_write);
  // detach hands the descriptor to the test, so its descriptor flags can be read with fcntl.
  const int fd = f.detach();
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  ::close(fd);
}

TEST(VFile, AttachCloseDetach) {
  TempFolder folder;
  VFile never;
  // close() on an object that holds nothing neither throws nor changes state.
  never.close();  // nothing held: nothing happens
  EXPECT_FALSE(never.is_open());

  // Opened outside VFile, so the test owns the descriptor and must close it itself.
  const int fd = ::open(folder.file("a").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  {
    VFile f;
    f.attach(fd, VFile::mode_append);
    EXPECT_TRUE(f.is_attached());
    EXPECT_EQ(f.get_mode(), VFile::mode_append);
    f.write("xy", 2);
    EXPECT_VORN_THROW(f.close(), "File not opened with open(), cannot close.");
    EXPECT_TRUE(f.is_open());  // the failed close left the descriptor in place
  }
  // F_GETFD returns -1 for a closed descriptor, so any other value means it is still open.
  EXPECT_NE(fcntl(fd, F_GETFD), -1);  // the destructor left the attached descriptor open
  ::close(fd);

  int detached;
  {
    VFile f(folder.file("a"), VFile::mode_read);
    EXPECT_FALSE(f.is_attached());
    // After detach the object holds nothing and reports mode_none. A second detach returns -1.
    detached = f.detach();
    EXPECT_FALSE(f.is_open());
    EXPECT_EQ(f.get_mode(), VFile::mode_none);
    EXPECT_EQ(f.detach(), -1);
  }
  // Ownership passed to the caller, so the test must close the descriptor itself.
  EXPECT_NE(fcntl(detached, F_GETFD), -1);  // the destructor did not close the detached descriptor
  ::close(detached);
}

// --- Strings -------------------------------------------------------------------------------------

TEST(VFileAccess, WriteStr) {
  struct Case {
    std::string text;
    bool with_length;
    std::vector<unsigned char> bytes;
    std::vector<uint64_t> writes;
  };
  // With a length, a 4-byte little-endian count is written and then the text, as two separate
  // writes. write_sizes records each count.
  const Case cases[] = {
      {"", true, {0, 0, 0, 0}, {4, 0}},
      {"", false, {}, {0}},  // still one write of 0 bytes
      {"ab", true, {2, 0, 0, 0, 'a', 'b'}, {4, 2}},
      {"ab", false, {'a', 'b'}, {2}},
      {std::string(300, 'z'), true, {}, {4, 300}},
  };
  for (const Case& c : cases) {
    vorn::test::MemoryStream s;
    s.write_str(c.text, c.with_length);
    EXPECT_EQ(s.write_sizes, c.writes);
    if (c.text.size() != 300) {
      EXPECT_EQ(s.bytes, c.bytes);
    } else {
      EXPECT_EQ(std::vector<unsigned char>(s.bytes.begin(), s.bytes.begin() + 4),
                (std::vector<unsigned char>{0x2C, 0x01, 0, 0}));
    }
  }
}

TEST(VFileAccess, ReadStr) {
  struct Case {
    std::vector<unsigned char> bytes;
    uint64_t length;
    std::string expected;
    uint64_t position_after;
  };
  // Length npos reads a 4-byte count first: count 3 gives "abc" at position 4 + 3 = 7, and 'd' is
  // left unread. A given length reads that many bytes with no prefix.
  const Case cases[] = {
      {{3, 0, 0, 0, 'a', 'b', 'c', 'd'}, VFileAccess::npos, "abc", 7},
      {{0, 0, 0, 0, 'a'}, VFileAccess::npos, "", 4},  // the length is read, then the text cleared
      {{'a', 'b'}, 0, "", 0},                         // nothing read
      {{'a', 'b', 'c'}, 2, "ab", 2},
  };
  for (const Case& c : cases) {
    vorn::test::MemoryStream s;
    s.bytes = c.bytes;
    std::string text = "old";
    s.read_str(text, c.length);
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(s.position, c.position_after);
  }
}

// 0xFFFFFFFF read as a stored length is far more than the three bytes that follow it.
TEST(VFileAccess, ReadStrRefusesLengthsBeyondTheStreamBeforeAllocating) {
  TempFolder folder;
  // A stored length of 4 GiB - 1 with three bytes behind it.
  put_file_bytes(folder.file("a"), {0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b', 'c'});
  VFile f(folder.file("a"), VFile::mode_read);
  std::string text;
  try {
    f.read_str(text, VFileAccess::npos);
    ADD_FAILURE() << "no error";
  } catch (VornError& e) {
    // The message prints that stored count as -1.
    EXPECT_STREQ(e.get_msg(), "Failed reading -1 bytes from file!");
    EXPECT_EQ(e.get_id(), -3);
  }
  // A small capacity shows the string was not grown to the stored length before the read was
  // refused.
  EXPECT_LT(text.capacity(), 1000u);
  f.seek(4);
  // Only 3 bytes remain after position 4, so an explicit length of 4 fails and 3 succeeds.
  EXPECT_VORN_THROW(f.read_str(text, 4), "Failed reading 4 bytes from file!");
  f.seek(4);
  f.read_str(text, 3);
  EXPECT_EQ(text, "abc");
}

}  // namespace
