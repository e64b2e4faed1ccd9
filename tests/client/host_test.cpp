// host_test.cpp -- the client end to end against the simulated host (tools/orrery_sim.py) on an
// ephemeral port: measurements with callback slots, host stacks in shared memory, and the host's
// list of operations checked against the client's golden requests.
#include <fcntl.h>
#include <sys/wait.h>

#include <boost/make_shared.hpp>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "VornRemoteFile.h"
#include "VornSharedMemory.h"
#include "client/ProxyAdapter.h"
#include "client_fixture.h"
#include "vorn_test.h"

namespace {

using namespace std::chrono_literals;
using vorn::test::ErrorLog;

// Joins `relative` to the folder above `VORN_TEST_DATA`, so paths are taken from the tree that
// holds the tests folder; with the variable unset it falls back to "tests" under the working
// directory. For example, with VORN_TEST_DATA=/src/tests, "tools/orrery_sim.py" becomes
// "/src/tests/../tools/orrery_sim.py".
std::string source_path(const std::string& relative) {
  const char* tests = std::getenv("VORN_TEST_DATA");
  return std::string(tests ? tests : "tests") + "/../" + relative;
}

/// The JSON object that `text` holds.
Json::Map parse_object(const std::string& text) {
  // The reader works on a cursor range over the text; a read that fails throws with the whole
  // text, so a truncated reply from the host shows up in the test failure.
  Json::Reader reader;
  const char* cursor = text.data();
  if (!reader.read(cursor, text.data() + text.size())) throw std::runtime_error("incomplete JSON: " + text);
  return reader.object();
}

/// The simulator as a child process; it ends when its standard input closes.
class SimulatedHost {
 public:
  // Starts the simulator with its stdin and stdout on two pipes and reads its first line to learn
  // the request and control ports. Port 0 lets the simulator pick a free port, and
  // --exit-with-stdin makes it end when the destructor closes the write end.
  SimulatedHost() {
    int to_child[2], from_child[2];
    // O_CLOEXEC keeps these descriptors from surviving exec in the child; dup2 onto 0 and 1 gives
    // the child copies without that flag, so only its standard streams stay open.
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    const std::string script = source_path("tools/orrery_sim.py");
    // In the child fork returns 0, and the child replaces itself with python3; _exit(127) runs
    // only if exec fails, and the parent then reads end of file and throws below.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      ::execl("/usr/bin/python3", "python3", script.c_str(), "--port", "0", "--exit-with-stdin",
              "--measurement-time", "0.2", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    // The parent has already closed the child's pipe ends, so end of file on stdout_ really means
    // the simulator has gone.
    stdin_ = to_child[1];
    stdout_ = from_child[0];
    // "orrery_sim listening port=<p> control_port=<c> pid=<pid>"
    std::string line;
    // One byte at a time, so the read stops right at the first newline and consumes none of the
    // simulator's later output.
    char c;
    while (::read(stdout_, &c, 1) == 1 && c != '\n') line += c;
    // The names are searched with a leading space, so " port=" cannot match inside
    // "control_port=".
    port_ = field(line, "port=");
    control_port_ = field(line, "control_port=");
    if (port_.empty() || control_port_.empty()) throw std::runtime_error("simulator did not start: " + line);
  }

  // Closing stdin_ is what ends the simulator, so it has to come before waitpid; otherwise the
  // wait would never return. Waiting also reaps the child.
  ~SimulatedHost() {
    if (control_ >= 0) ::close(control_);
    ::close(stdin_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(stdout_);
  }

  const std::string& port() const { return port_; }

  /// Runs one control command (a JSON object) and returns the reply.
  Json::Map control(const std::string& command) {
    // The control socket is opened on the first command and reused for every later one.
    if (control_ < 0) {
      control_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<unsigned short>(std::stoi(control_port_)));
      if (::connect(control_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("control channel");
    }
    const std::string line = command + "\n";
    // MSG_NOSIGNAL turns a write to a closed socket into an error rather than SIGPIPE; a short
    // send also counts as failure.
    if (::send(control_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
      throw std::runtime_error("control channel");
    std::string reply;
    char c;
    while (::recv(control_, &c, 1, 0) == 1 && c != '\n') reply += c;
    Json::Map answer = parse_object(reply);
    // at() throws when the reply has no "ok" member; any value other than true becomes an
    // exception that carries the reply.
    if (answer.at("ok") != Json::Value(true)) throw std::runtime_error("control: " + reply);
    return answer;
  }

 private:
  // Takes the value after " name" up to the next space. For "orrery_sim listening port=5001
  // control_port=5002 pid=9", "port=" gives "5001". For the last field, find returns npos and
  // substr runs to the end. A missing field gives "", which the constructor treats as a failed
  // start.
  static std::string field(const std::string& line, const std::string& name) {
    const std::size_t at = line.find(" " + name);
    if (at == std::string::npos) return "";
    const std::size_t start = at + 1 + name.size();
    return line.substr(start, line.find(' ', start) - start);
  }

  pid_t pid_ = -1;
  // -1 marks a descriptor that is not open; the destructor closes control_ only when it is not -1.
  int stdin_ = -1, stdout_ = -1, control_ = -1;
  std::string port_, control_port_;
};

typedef Vorn::Slot<void()>::Shared Slot;

/// Records the order in which slots run.
struct Journal {
  // The slot's function captures this, so the Journal has to outlive every call the host can still
  // make to the slot. Each call appends `entry` under the mutex and wakes waiters.
  Slot slot(char entry) {
    Slot made = boost::make_shared<Vorn::Slot<void()>>();
    made->function = [this, entry] {
      std::lock_guard<std::mutex> lock(mutex);
      entries += entry;
      changed.notify_all();
    };
    return made;
  }
  // Waits at most 10 s for `count` entries and then returns whatever has been recorded, so a
  // timeout shows up as a mismatch in the caller's EXPECT_EQ instead of a hang.
  std::string wait_for(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, 10s, [&] { return entries.size() >= count; });
    return entries;
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::string entries;
};

class HostTest : public ::testing::Test {
 protected:
  // The host member has already started a fresh simulator for this test. The proxy connects to it
  // on loopback, and failures the client reports go to ErrorLog::record.
  void SetUp() override {
    ErrorLog::instance().clear();
    Proxy::Client::Settings settings;
    settings.service = host.port();
    settings.reply_timeout = 10s;
    orrery.reset(new Proxy::OrreryProxy("127.0.0.1", &ErrorLog::record, settings));
  }

  /// Every proxy released: the host holds no reference and no segment any more.
  void TearDown() override {
    // The proxy goes first so that the host drops its references. The host does this after the
    // client releases, so the loop polls its stats up to 500 times, 10 ms apart (about 5 s).
    orrery.reset();
    std::string refs, segments;
    for (int attempt = 0; attempt < 500; ++attempt) {
      const Json::Map stats = host.control(R"({"cmd":"stats"})");
      refs = Proxy::text_of(stats.at("refs").as<Json::Map>());
      // text_of is given a map, so the segments array is wrapped under key "s"; an empty list
      // prints as {"s":[]}.
      segments = Proxy::text_of(Json::Map{{"s", stats.at("segments")}});
      if (refs == "{}" && segments == R"({"s":[]})") break;
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(refs, "{}");
    EXPECT_EQ(segments, R"({"s":[]})");
    EXPECT_TRUE(ErrorLog::instance().wait_for(0).empty());
  }

  // The reference dynamic_cast throws std::bad_cast if the stack is not a StackProxy.
  static vorn_uint64 key(const Remote::Stack::Shared& stack) {
    return dynamic_cast<const Proxy::StackProxy&>(*stack).key();
  }

  // Members are destroyed in reverse order, so orrery is released before host shuts the simulator
  // down.
  SimulatedHost host;
  boost::shared_ptr<Remote::Orrery> orrery;
};

TEST_F(HostTest, MeasurementStartedAndEndedWithBeginAndEndSlots) {
  Journal journal;
  // The same slot object is passed to both connect and disconnect, so the client maps both to one
  // slot id.
  const Slot begin = journal.slot('b'), end = journal.slot('e');
  Remote::Measurement::Shared measurement = orrery->active_measurement();
  orrery->connect_begin(begin, 0);
  orrery->connect_end(end, 0);
  orrery->start(measurement);
  EXPECT_EQ(journal.wait_for(2), "be");
  // Disconnecting lets the host drop its slot references before TearDown checks that none are
  // left.
  orrery->disconnect_begin(begin, 0);
  orrery->disconnect_end(end, 0);
}

TEST_F(HostTest, CallArrivingBeforeTheStartReply) {
  // The simulator's fault command makes the host call the end slot before it answers Orrery.start.
  // Hence "ebe": the early end, then the begin and end of the measurement run.
  host.control(R"({"cmd":"fault","method":"Orrery.start","action":"call_before","slots":"end"})");
  Journal journal;
  const Slot begin = journal.slot('b'), end = journal.slot('e');
  orrery->connect_begin(begin, 0);
  orrery->connect_end(end, 0);
  orrery->start(orrery->active_measurement());
  EXPECT_EQ(journal.wait_for(3), "ebe");
}

TEST_F(HostTest, HostStackSharedMappedAndWrittenBothWays) {
  Remote::Stack::Shared stack = orrery->active_stack();
  // Type 4 is the uint16 element type; 64 by 48 gives 3072 elements, 6144 bytes in the segment.
  ASSERT_EQ(stack->type(), 4);  // uint16
  ASSERT_EQ(stack->sizes(), (std::vector<std::size_t>{64, 48}));
  // Asking to share again must return the same segment name, not a second segment.
  const std::string name = stack->share();
  EXPECT_EQ(stack->share(), name);
  {
    // Maps the host's segment by name. The host fills the elements with 0, 1, 2 and so on, which
    // the loop checks.
    Vorn::SharedMemory segment(name);
    ASSERT_EQ(segment.size(), stack->number_of_elements() * sizeof(vorn_uint16));
    auto* elements = static_cast<vorn_uint16*>(segment.data());
    for (std::size_t i = 0; i < stack->number_of_elements(); ++i) ASSERT_EQ(elements[i], i) << i;

    // Writes through the mapping, then reads the element back through the host's control channel
    // to show that both sides see one memory.
    elements[5] = 777;  // seen by the host
    const std::string stack_key = std::to_string(key(stack));
    const Json::Map read =
        host.control(R"({"cmd":"read_elements","key":)" + stack_key + R"(,"start":5,"count":1})");
    EXPECT_EQ(Proxy::text_of(read), R"({"ok":true,"values":[777]})");
    host.control(R"({"cmd":"write_elements","key":)" + stack_key + R"(,"start":7,"values":[4242]})");
    EXPECT_EQ(elements[7], 4242);  // written by the host
  }
  stack.reset();  // the host's last reference: it removes the segment
  bool removed = false;
  // POSIX shared memory appears under /dev/shm on Linux; the loop waits up to 500 × 10 ms for the
  // host to unlink the segment.
  for (int attempt = 0; attempt < 500 && !removed; ++attempt) {
    removed = ::access(("/dev/shm/" + name).c_str(), F_OK) != 0;
    if (!removed) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(removed);
}

TEST_F(HostTest, ObjectsOfTheHostThroughEveryInterface) {
  Remote::Measurement::Shared measurement = orrery->active_measurement();
  EXPECT_EQ(measurement->configuration_names(), (std::vector<std::string>{"Overview", "Detail"}));
  Remote::Configuration::Shared detail = measurement->configuration("Detail");
  EXPECT_EQ(detail->name(), "Detail");
  EXPECT_EQ(measurement->configuration(1)->name(), "Detail");
  // std::size_t(0) selects the index overload; a bare 0 could also convert to the string overload.
  Remote::Stack::Shared sted = detail->stack(std::size_t(0));
  EXPECT_EQ(sted->name(), "Detail STED");
  EXPECT_EQ(sted->sizes(), (std::vector<std::size_t>{40, 30, 5}));
  sted->set_label(2, "z");
  EXPECT_EQ(sted->label(2), "z");
  // Axis 7 of a three-axis stack is refused by the host, and its message reaches the caller
  // unchanged.
  EXPECT_THROW_MSG(sted->size(7), std::runtime_error, "Invalid axis specified!");
  // Type 1 with sizes 8 and 4 gives 8 × 4 = 32 elements.
  Remote::Stack::Shared created = measurement->create_stack(1, {8, 4});
  EXPECT_EQ(created->number_of_elements(), 32u);
  measurement->activate(detail);
}

/// A file name in the temporary folder, removed with this object.
struct TemporaryPath {
  // The process id and a per-process counter keep names apart between processes and between
  // objects in one test.
  TemporaryPath()
      : path(std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/client_test_" +
             std::to_string(::getpid()) + "_" + std::to_string(++counter) + ".vbf") {}
  // std::remove only reports failure when no file was ever made, so an unused path is harmless.
  ~TemporaryPath() { std::remove(path.c_str()); }
  std::string path;
  static inline int counter = 0;
};

/// The methods of the requests that the host has read since its log was last cleared.
std::vector<std::string> requests_logged(SimulatedHost& host) {
  // "clear":true empties the host's log, so each call sees only the requests read since the one
  // before.
  Json::Map log = host.control(R"({"cmd":"log","clear":true})");
  std::vector<std::string> methods;
  for (Json::Value& entry : log.at("entries").as<Json::Array>()) {
    // Only messages the host read ("in") count. Of those, only messages with an id are requests;
    // delete notifications carry none.
    if (entry["dir"].as<std::string>() != "in") continue;
    Json::Map message = parse_object(entry["text"].as<std::string>());
    if (message.count("id")) methods.push_back(message.at("method").as<std::string>());
  }
  return methods;
}

TEST_F(HostTest, HostStackWrittenToAFile) {
  Remote::Stack::Shared stack = orrery->active_stack();
  const std::string name = stack->name();
  // Discards the requests made so far (active_stack and name), so only those of File::write are
  // compared.
  requests_logged(host);
  TemporaryPath file;
  {
    Remote::File written(file.path, Remote::File::Write);
    written.write(stack);
    written.close();
  }
  // Writing a host stack asks for its metadata in this order, and for the shared segment last.
  const std::vector<std::string> expected = {"Stack.labels",      "Stack.type",    "Stack.sizes",
                                             "Stack.lengths",     "Stack.offsets", "Stack.name",
                                             "Stack.description", "Stack.share"};
  EXPECT_EQ(requests_logged(host), expected);

  Remote::File read(file.path, Remote::File::Read);
  ASSERT_EQ(read.number_of_stacks(), 1u);
  Remote::Stack::Shared back = read.read(0);
  EXPECT_EQ(back->name(), name);
  EXPECT_EQ(back->type(), 4);
  ASSERT_EQ(back->sizes(), (std::vector<std::size_t>{64, 48}));
  // The stack read back from the file shares its own segment, which must hold the same ascending
  // values.
  Vorn::SharedMemory data(back->share());
  const auto* elements = static_cast<const vorn_uint16*>(data.data());
  for (std::size_t i = 0; i < back->number_of_elements(); ++i) ASSERT_EQ(elements[i], i) << i;
}

TEST_F(HostTest, SegmentSmallerThanItsStackIsRefused) {
  // With "times":null the simulator's fault applies to every Stack.share, so each share hands out
  // a segment too small for the stack.
  host.control(R"({"cmd":"fault","method":"Stack.share","action":"segment_small","times":null})");
  Remote::Stack::Shared stack = orrery->active_stack();
  TemporaryPath file;
  Remote::File written(file.path, Remote::File::Write);
  try {
    written.write(stack);
    ADD_FAILURE() << "a segment smaller than its stack was written";
  } catch (VornError& e) {
    // rfind with position 0 only matches at the start, so this checks the message's prefix.
    EXPECT_EQ(std::string(e.get_msg()).rfind("Shared data is smaller than the stack: ", 0), 0u)
        << e.get_msg();
  }
  // The refused write leaves the file with no stack.
  EXPECT_EQ(written.number_of_stacks(), 0u);
  written.close();
}

TEST(HostOperations, MatchTheGoldenRequestsOfTheClient) {
  // Both files are read relative to the tree above VORN_TEST_DATA; the golden file is the one
  // written by proxy_test.
  std::ifstream operations_file(source_path("tools/orrery_operations.json"));
  std::ifstream golden_file(source_path("tests/client/data/golden_requests.txt"));
  ASSERT_TRUE(operations_file && golden_file);
  std::stringstream text;
  text << operations_file.rdbuf();
  Json::Map catalogue = parse_object(text.str());

  std::vector<Json::Map> requests;
  for (std::string line; std::getline(golden_file, line);) {
    // Every SLOT becomes 1, so the line parses as JSON and the slot argument reads as an integer.
    for (std::size_t at; (at = line.find("SLOT")) != std::string::npos;) line.replace(at, 4, "1");
    // Only lines that start with {"id": are requests; delete notifications in the golden file have
    // no id.
    if (line.rfind("{\"id\":", 0) == 0) requests.push_back(parse_object(line));
  }
  Json::Array& operations = catalogue.at("operations").as<Json::Array>();
  // The catalogue and the golden requests are paired in order, one request per operation.
  ASSERT_EQ(operations.size(), requests.size());
  auto request = requests.begin();
  for (Json::Value& operation : operations) {
    const std::string method =
        operation["interface"].as<std::string>() + "." + operation["name"].as<std::string>();
    EXPECT_EQ(request->at("method").as<std::string>(), method);
    Json::Array& params = request->at("params").as<Json::Array>();
    Json::Array& declared = operation["params"].as<Json::Array>();
    // The first param is the key of the called object (0 for the orrery), so a request has one
    // more param than the operation declares.
    ASSERT_EQ(params.size(), declared.size() + 1) << method;
    auto sent = std::next(params.begin());
    for (Json::Value& parameter : declared) {
      const std::string kind = parameter["kind"].as<std::string>();
      // "value" accepts any JSON; object handles and slots travel as integer ids. For example,
      // Orrery.connect_begin sent as [0,1,0] matches the kinds slot and int.
      const bool matches =
          kind == "value" ||
          (sent->is<std::int64_t>() && (kind == "int" || kind == "size" || kind == "measurement" ||
                                        kind == "configuration" || kind == "stack" || kind == "slot")) ||
          (sent->is<double>() && kind == "double") || (sent->is<bool>() && kind == "bool") ||
          (sent->is<std::string>() && kind == "string") || (sent->is<Json::Map>() && kind == "object") ||
          (sent->is<Json::Array>() && (kind == "strings" || kind == "doubles" || kind == "sizes"));
      EXPECT_TRUE(matches) << method << ": " << kind;
      ++sent;
    }
    ++request;
  }
}

/// One operation as the client declares it: its name, constness and the C++ spelling of its
/// result and argument types, taken from the table that generates the mirror.
struct DeclaredOperation {
  const char* interface;
  const char* name;
  const char* constness;
  // types[0] is the result; types[1] and types[2], where present, are the arguments.
  std::vector<std::string> types;  // the result, then the arguments
};

// One of these macros is chosen for each operation by its number of arguments. Each macro turns
// the name, the cv qualifier and the type spellings into strings and pairs them with `current`, a
// local of declared_operations that is in scope where the macros expand. An operation with no
// qualifier gives "" as its constness.
#define VORN_DECLARED0(member, name, R, cv) {current, #name, #cv, {#R}},
#define VORN_DECLARED1(member, name, R, cv, T1, a1) {current, #name, #cv, {#R, #T1}},
#define VORN_DECLARED2(member, name, R, cv, T1, a1, T2, a2) {current, #name, #cv, {#R, #T1, #T2}},

// `current` is reassigned before each table expands, so every entry takes the interface name in
// force at that expansion. The list follows the order Orrery, Measurement, Configuration, Stack.
std::vector<DeclaredOperation> declared_operations() {
  std::vector<DeclaredOperation> all;
  const char* current = "Orrery";
  all.insert(all.end(), {VORN_REMOTE_ORRERY(VORN_DECLARED0, VORN_DECLARED1, VORN_DECLARED2)});
  current = "Measurement";
  all.insert(all.end(), {VORN_REMOTE_MEASUREMENT(VORN_DECLARED0, VORN_DECLARED1, VORN_DECLARED2)});
  current = "Configuration";
  all.insert(all.end(), {VORN_REMOTE_CONFIGURATION(VORN_DECLARED0, VORN_DECLARED1, VORN_DECLARED2)});
  current = "Stack";
  all.insert(all.end(), {VORN_REMOTE_STACK(VORN_DECLARED0, VORN_DECLARED1, VORN_DECLARED2)});
  return all;
}

/// The host's kind of a C++ parameter or result type.
std::string kind_of_type(std::string type) {
  // The types are written as "T const&"; for example, "std::string const&" is reduced to
  // "std::string". The size check leaves at least one character of the type.
  const std::string by_reference = " const&";
  if (type.size() > by_reference.size() &&
      type.compare(type.size() - by_reference.size(), std::string::npos, by_reference) == 0)
    type.resize(type.size() - by_reference.size());
  static const std::map<std::string, std::string> kinds = {
      {"void", "void"},
      {"int", "int"},
      {"bool", "bool"},
      {"double", "double"},
      {"std::size_t", "size"},
      {"std::string", "string"},
      {"Json::Value", "value"},
      {"Json::Object", "object"},
      {"std::vector<std::string>", "strings"},
      {"std::vector<double>", "doubles"},
      {"std::vector<std::size_t>", "sizes"},
      {"Measurement::Shared", "measurement"},
      {"Configuration::Shared", "configuration"},
      {"Stack::Shared", "stack"},
      {"Vorn::Slot<void()>::Shared", "slot"},
  };
  auto kind = kinds.find(type);
  // An unknown spelling returns "unknown type ..." instead of throwing, so the failing comparison
  // prints the spelling.
  return kind == kinds.end() ? "unknown type " + type : kind->second;
}

// The interfaces (through the mirrors' overrides) and the host's catalogue agree on every
// operation: order, name, constness, result kind and argument kinds.
TEST(HostOperations, MatchTheDeclarationsOfTheClient) {
  std::ifstream operations_file(source_path("tools/orrery_operations.json"));
  ASSERT_TRUE(operations_file);
  std::stringstream text;
  text << operations_file.rdbuf();
  Json::Map catalogue = parse_object(text.str());
  Json::Array& operations = catalogue.at("operations").as<Json::Array>();
  const std::vector<DeclaredOperation> declared = declared_operations();
  // The counts must match before the element-wise walk, which pairs catalogue entries with
  // declarations in order.
  ASSERT_EQ(operations.size(), declared.size());
  auto expected = declared.begin();
  for (Json::Value& operation : operations) {
    const std::string method = std::string(expected->interface) + "." + expected->name;
    EXPECT_EQ(operation["interface"].as<std::string>() + "." + operation["name"].as<std::string>(), method);
    // A declaration is const only if its stringized qualifier is exactly "const"; the catalogue's
    // boolean "const" must agree.
    EXPECT_EQ(operation["const"], Json::Value(std::string(expected->constness) == "const")) << method;
    EXPECT_EQ(operation["result"]["kind"].as<std::string>(), kind_of_type(expected->types[0])) << method;
    std::vector<std::string> kinds;
    for (Json::Value& param : operation["params"].as<Json::Array>())
      kinds.push_back(param["kind"].as<std::string>());
    std::vector<std::string> expected_kinds;
    // Skips types[0], the result kind, which is compared above.
    for (auto type = std::next(expected->types.begin()); type != expected->types.end(); ++type)
      expected_kinds.push_back(kind_of_type(*type));
    EXPECT_EQ(kinds, expected_kinds) << method;
    ++expected;
  }
}

}  // namespace
