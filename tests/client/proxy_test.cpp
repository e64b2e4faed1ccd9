// proxy_test.cpp -- proxies against a scripted peer: the request of every operation (golden wire
// file), object arguments and results, keys, delete notifications and refused arguments.
#include <boost/function.hpp>
#include <boost/make_shared.hpp>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include "client/ProxyAdapter.h"
#include "client_fixture.h"
#include "vorn_test.h"

namespace {

using namespace std::chrono_literals;
using vorn::test::ClientTest;
using vorn::test::ErrorLog;

/// The proxies one test works with, all on one client.
struct Handles {
  // All five handles are on one client; the proxies' keys are fixed in open_handles.
  boost::shared_ptr<Remote::Orrery> orrery;
  Remote::Measurement::Shared measurement;
  Remote::Configuration::Shared configuration;
  Remote::Stack::Shared stack;
  Vorn::Slot<void()>::Shared slot;
};

class ProxyTest : public ClientTest {
 protected:
  // The orrery is key 0 and the others keys 2, 3 and 4; their requests carry these keys as the
  // first param. The slot starts with an empty function.
  void open_handles() {
    client = connect();
    handles.orrery.reset(new Proxy::OrreryProxy(client, 0));
    handles.measurement.reset(new Proxy::MeasurementProxy(client, 2));
    handles.configuration.reset(new Proxy::ConfigurationProxy(client, 3));
    handles.stack.reset(new Proxy::StackProxy(client, 4));
    handles.slot.reset(new Vorn::Slot<void()>);
  }

  void TearDown() override {
    // The proxies are dropped before the base TearDown runs.
    handles = Handles();
    ClientTest::TearDown();
  }

  /// Runs `operation` on another thread while this one plays the peer: reads its request, answers
  /// with `result` and collects what else the operation wrote (delete notifications).
  std::vector<std::string> exchange(const std::function<void()>& operation, const std::string& result) {
    // The operation blocks until it gets a reply, so it runs on another thread while this thread
    // answers. done.get() rethrows whatever the operation threw.
    auto done = std::async(std::launch::async, operation);
    std::vector<std::string> written{peer.read_message()};
    // Requests begin {"id":N, so the text before the first comma is the id part. For example,
    // {"id":3,"method":...} is answered with {"id":3,"result":4.2}.
    const std::size_t id_end = written[0].find(',');
    peer.write(written[0].substr(0, id_end) + ",\"result\":" + result + "}");
    done.get();
    // Collects what was written after the reply, such as the delete sent when a proxy made by the
    // operation goes at the end of its lambda.
    for (std::string& more : written_before_marker()) written.push_back(std::move(more));
    return written;
  }

  Handles handles;
};

/// One operation of the catalogue, with the result the peer answers.
struct Operation {
  const char* result;
  std::function<void(Handles&)> call;
};

const std::vector<double> kNumbers = {1.5, -2.0};
const std::vector<std::string> kTexts = {"x", "y"};
const std::vector<std::size_t> kSizes = {512, 512};

// One entry per operation, in the order of the interfaces' declarations: 21 Orrery, 20
// Measurement, 9 Configuration and 23 Stack, 73 in all. An integer result for an operation that
// returns an object is the key of the new proxy; that proxy is dropped inside the lambda, so its
// delete follows the request in the transcript.
const Operation kOperations[] = {
    // Orrery
    {"\"4.2\"", [](Handles& h) { EXPECT_EQ(h.orrery->version(), "4.2"); }},
    {"{\"camera\":{}}", [](Handles& h) { EXPECT_EQ(h.orrery->device_drivers().size(), 1u); }},
    {"[1,2]", [](Handles& h) { EXPECT_EQ(h.orrery->parameter("a.b").size(), 2u); }},
    {"null", [](Handles& h) { h.orrery->set_parameter("a.b", Json::Value(Json::Array{Json::Value(true)})); }},
    {"{}", [](Handles& h) { EXPECT_TRUE(h.orrery->parameters().empty()); }},
    {"null",
     [](Handles& h) {
       // An object with a double member, so the encoder's object path is exercised.
       Json::Object parameters;
       parameters["x"] = Json::Value(2.5);
       h.orrery->set_parameters(parameters);
     }},
    {"[\"m1\",\"m2\"]", [](Handles& h) { EXPECT_EQ(h.orrery->measurement_names().size(), 2u); }},
    {"11", [](Handles& h) { h.orrery->active_measurement(); }},
    {"12", [](Handles& h) { h.orrery->measurement("m1"); }},
    {"13", [](Handles& h) { h.orrery->create_measurement(); }},
    {"14", [](Handles& h) { h.orrery->open("/data/m.orr"); }},
    {"null", [](Handles& h) { h.orrery->activate(h.measurement); }},
    {"null", [](Handles& h) { h.orrery->start(h.measurement); }},
    {"null", [](Handles& h) { h.orrery->pause(h.measurement); }},
    {"null", [](Handles& h) { h.orrery->stop(h.measurement); }},
    {"null", [](Handles& h) { h.orrery->close(h.measurement); }},
    {"15", [](Handles& h) { h.orrery->active_stack(); }},
    {"null", [](Handles& h) { h.orrery->connect_begin(h.slot, 0); }},
    {"null", [](Handles& h) { h.orrery->disconnect_begin(h.slot, 1); }},
    {"null", [](Handles& h) { h.orrery->connect_end(h.slot, 2); }},
    {"null", [](Handles& h) { h.orrery->disconnect_end(h.slot, -3); }},
    // Measurement
    {"\"m1\"", [](Handles& h) { EXPECT_EQ(h.measurement->name(), "m1"); }},
    {"2", [](Handles& h) { EXPECT_EQ(h.measurement->number_of_configurations(), 2); }},
    {"[\"c1\"]",
     [](Handles& h) { EXPECT_EQ(h.measurement->configuration_names(), std::vector<std::string>{"c1"}); }},
    {"21", [](Handles& h) { h.measurement->active_configuration(); }},
    {"22", [](Handles& h) { h.measurement->configuration(2); }},
    {"23", [](Handles& h) { h.measurement->configuration("2"); }},
    {"null", [](Handles& h) { h.measurement->activate(h.configuration); }},
    {"24", [](Handles& h) { h.measurement->clone(h.configuration); }},
    {"null", [](Handles& h) { h.measurement->remove(h.configuration); }},
    {"\"v\"", [](Handles& h) { EXPECT_EQ(h.measurement->parameter("p"), Json::Value("v")); }},
    {"null", [](Handles& h) { h.measurement->set_parameter("p", Json::Value()); }},
    {"null", [](Handles& h) { h.measurement->parameters(); }},
    {"null", [](Handles& h) { h.measurement->set_parameters(Json::Object()); }},
    {"3", [](Handles& h) { EXPECT_EQ(h.measurement->number_of_stacks(), 3u); }},
    {"\"s\"", [](Handles& h) { EXPECT_EQ(h.measurement->stack_names(), std::vector<std::string>{"s"}); }},
    {"25", [](Handles& h) { h.measurement->stack(std::size_t(1)); }},
    {"26", [](Handles& h) { h.measurement->stack("1"); }},
    {"27", [](Handles& h) { h.measurement->create_stack(1, kSizes); }},
    {"null", [](Handles& h) { h.measurement->update(); }},
    {"null", [](Handles& h) { h.measurement->save_as("/data/out.orr"); }},  // compression true by default
    // Configuration
    {"\"c1\"", [](Handles& h) { EXPECT_EQ(h.configuration->name(), "c1"); }},
    {"7", [](Handles& h) { EXPECT_EQ(h.configuration->parameter("q"), Json::Value(7)); }},
    {"null", [](Handles& h) { h.configuration->set_parameter("q", Json::Value(-1)); }},
    {"{\"q\":7}", [](Handles& h) { EXPECT_EQ(h.configuration->parameters().size(), 1u); }},
    {"null",
     [](Handles& h) {
       // The same object path on a configuration, with a string member.
       Json::Object parameters;
       parameters["q"] = Json::Value("z");
       h.configuration->set_parameters(parameters);
     }},
    {"0", [](Handles& h) { EXPECT_EQ(h.configuration->number_of_stacks(), 0u); }},
    {"[]", [](Handles& h) { EXPECT_TRUE(h.configuration->stack_names().empty()); }},
    {"31", [](Handles& h) { h.configuration->stack(std::size_t(2)); }},
    {"32", [](Handles& h) { h.configuration->stack("2"); }},
    // Stack
    {"\"s\"", [](Handles& h) { EXPECT_EQ(h.stack->name(), "s"); }},
    {"null", [](Handles& h) { h.stack->set_name("t"); }},
    {"\"d\"", [](Handles& h) { EXPECT_EQ(h.stack->description(), "d"); }},
    {"null", [](Handles& h) { h.stack->set_description("e"); }},
    {"262144", [](Handles& h) { EXPECT_EQ(h.stack->number_of_elements(), 262144u); }},
    {"1", [](Handles& h) { EXPECT_EQ(h.stack->type(), 1); }},
    {"2", [](Handles& h) { EXPECT_EQ(h.stack->number_of_dimensions(), 2u); }},
    {"512", [](Handles& h) { EXPECT_EQ(h.stack->size(0), 512u); }},
    {"[512,512]", [](Handles& h) { EXPECT_EQ(h.stack->sizes(), kSizes); }},
    {"\"x\"", [](Handles& h) { EXPECT_EQ(h.stack->label(0), "x"); }},
    {"null", [](Handles& h) { h.stack->set_label(1, "y"); }},
    {"[\"x\",\"y\"]", [](Handles& h) { EXPECT_EQ(h.stack->labels(), kTexts); }},
    {"null", [](Handles& h) { h.stack->set_labels(kTexts); }},
    {"1.5", [](Handles& h) { EXPECT_EQ(h.stack->length(0), 1.5); }},
    {"null", [](Handles& h) { h.stack->set_length(1, 0.25); }},
    {"[1.5,-2.0]", [](Handles& h) { EXPECT_EQ(h.stack->lengths(), kNumbers); }},
    {"null", [](Handles& h) { h.stack->set_lengths(kNumbers); }},
    {"-2", [](Handles& h) { EXPECT_EQ(h.stack->offset(1), -2.0); }},
    {"null", [](Handles& h) { h.stack->set_offset(0, 3.0); }},
    {"[]", [](Handles& h) { EXPECT_TRUE(h.stack->offsets().empty()); }},
    {"null", [](Handles& h) { h.stack->set_offsets(kNumbers); }},
    {"{\"\":{}}", [](Handles& h) { EXPECT_EQ(h.stack->meta_data().size(), 1u); }},
    {"\"seg\"", [](Handles& h) { EXPECT_EQ(h.stack->share(), "seg"); }},
};

// Resolves to the same golden file that host_test reads through source_path.
std::string golden_path() {
  const char* root = std::getenv("VORN_TEST_DATA");
  return std::string(root ? root : "tests") + "/client/data/golden_requests.txt";
}

// Each operation is run in order against the peer, and every message it writes is collected into a
// transcript that is compared with the golden file.
TEST_F(ProxyTest, EveryOperationSendsItsGoldenRequest) {
  open_handles();
  // The id the client gives the slot (the same at every registration of that slot).
  const std::string slot_params = "\"params\":[0," + std::to_string(client->add_slot(handles.slot)) + ",";
  std::ostringstream transcript;
  for (const Operation& operation : kOperations) {
    for (std::string message : exchange([&] { operation.call(handles); }, operation.result)) {
      const std::size_t at = message.find(slot_params);
      // Puts SLOT in place of the id, so the golden text does not depend on the id given. For
      // example, "params":[0,5, becomes "params":[0,SLOT,. Only the first match in each message is
      // replaced.
      if (at != std::string::npos) message.replace(at, slot_params.size(), "\"params\":[0,SLOT,");
      transcript << message << '\n';
    }
  }
  // Guards the catalogue's size: 21 + 20 + 9 + 23 operations.
  EXPECT_EQ(std::size(kOperations), 73u);
  // With VORN_UPDATE_GOLDEN set, the file is rewritten from this run before the comparison.
  if (std::getenv("VORN_UPDATE_GOLDEN")) std::ofstream(golden_path()) << transcript.str();
  std::ifstream golden(golden_path());
  ASSERT_TRUE(golden) << golden_path();
  std::ostringstream expected;
  expected << golden.rdbuf();
  EXPECT_EQ(transcript.str(), expected.str());
  EXPECT_TRUE(ErrorLog::instance().wait_for(0).empty());
}

/// Records what `describe` visits.
struct NameRecorder {
  // describe visits each operation with its member and name; only the names are kept, in visit
  // order.
  template <class Member>
  void operator()(Member, const char* name) {
    names.emplace_back(name);
  }
  std::vector<std::string> names;
};

template <class Mirror>
std::vector<std::string> described() {
  Mirror mirror;
  NameRecorder recorder;
  mirror.describe(recorder);
  return recorder.names;
}

// Configuration lists stack twice, for its index and name overloads; the other counts match the
// blocks of kOperations.
TEST(Mirrors, DescribeEveryOperationInDeclarationOrder) {
  const std::vector<std::string> configuration = {"name",        "parameter",      "set_parameter",
                                                  "parameters",  "set_parameters", "number_of_stacks",
                                                  "stack_names", "stack",          "stack"};
  EXPECT_EQ(described<Remote::OrreryMirror>().size(), 21u);
  EXPECT_EQ(described<Remote::MeasurementMirror>().size(), 20u);
  EXPECT_EQ(described<Remote::ConfigurationMirror>(), configuration);
  EXPECT_EQ(described<Remote::StackMirror>().size(), 23u);
  EXPECT_STREQ(Remote::StackMirror::class_name(), "Stack");
}

TEST(Mirrors, UnboundOperationsThrowAndTheHostNameIsLocal) {
  Remote::OrreryMirror orrery;
  // The host name lives in the mirror itself and starts empty.
  EXPECT_EQ(orrery.host(), "");
  orrery.set_host("x");
  EXPECT_EQ(orrery.host(), "x");
  // A mirror whose operation has no function bound throws boost::bad_function_call.
  EXPECT_THROW_MSG(orrery.version(), boost::bad_function_call, "call to empty boost::function");

  // Forwarding passes the arguments as references and the result back unchanged.
  Remote::MeasurementMirror measurement;
  // save_as("p") comes with compression true by default; the bound function receives both
  // arguments as a tuple of references.
  measurement.call_save_as = [](Remote::MirrorArguments<std::string const&, bool> const& arguments) {
    EXPECT_EQ(std::get<0>(arguments), "p");
    EXPECT_TRUE(std::get<1>(arguments));
  };
  static_cast<Remote::Measurement&>(measurement).save_as("p");

  bool released = false;
  {
    Remote::StackMirror stack;
    // A shared_ptr made with a deleter calls it even for a null pointer, so `released` shows that
    // destroying the mirror releases shared_data_.
    stack.shared_data_.reset(static_cast<Vorn::SharedMemory*>(nullptr),
                             [&](Vorn::SharedMemory*) { released = true; });
  }
  EXPECT_TRUE(released);
}

TEST_F(ProxyTest, KeysKeepTheirBitsAndKeyZeroSendsNoDelete) {
  client = connect();
  // Keys go out as signed 64-bit numbers: 1<<63 as -9223372036854775808, ~0 as -1.
  const vorn_uint64 keys[] = {0, 1ull << 63, ~0ull};
  for (vorn_uint64 key : keys) {
    boost::shared_ptr<Remote::Stack> stack(new Proxy::StackProxy(client, key));
    const std::string key_text = std::to_string(static_cast<vorn_int64>(key));
    const std::vector<std::string> written = exchange([&] { stack->name(); }, "\"n\"");
    ASSERT_EQ(written.size(), 1u);
    EXPECT_NE(written[0].find("\"params\":[" + key_text + "]"), std::string::npos) << written[0];
    stack.reset();
    const std::vector<std::string> deleted = written_before_marker();
    // Key 0 names the root object, so releasing a proxy with that key sends no delete.
    if (key == 0)
      EXPECT_TRUE(deleted.empty());
    else
      EXPECT_EQ(deleted,
                std::vector<std::string>{"{\"method\":\"Stack.delete\",\"params\":[" + key_text + "]}"});
  }
  // The same holds for an orrery proxy with key 0.
  boost::shared_ptr<Remote::Orrery> root(new Proxy::OrreryProxy(client, 0));
  root.reset();
  EXPECT_TRUE(written_before_marker().empty());
}

// The host answers with key 9 twice, once written as 9.0. Both become key 9, yet each call makes
// its own proxy, and each proxy sends its own delete when it is dropped.
TEST_F(ProxyTest, TheSameKeyTwiceMakesTwoProxiesAndTwoDeletes) {
  open_handles();
  Remote::Measurement::Shared first, second;
  exchange([&] { first = handles.orrery->measurement("m"); }, "9");
  exchange([&] { second = handles.orrery->measurement("m"); }, "9.0");
  EXPECT_NE(first, second);
  EXPECT_EQ(dynamic_cast<Proxy::MeasurementProxy&>(*second).key(), 9u);
  first.reset();
  peer.expect(R"({"method":"Measurement.delete","params":[9]})");
  second.reset();
  peer.expect(R"({"method":"Measurement.delete","params":[9]})");
}

/// A measurement that lives here, not in the host.
struct LocalConfiguration : Remote::ConfigurationMirror {};

// Each refused argument throws before anything is written.
TEST_F(ProxyTest, ArgumentsThatCannotBeSentAreRefusedBeforeAnythingIsSent) {
  open_handles();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  auto& h = handles;
  // The messages name the argument's interface and why it was refused: empty, not a remote object,
  // non-finite, or from another connection.
  EXPECT_THROW_MSG(h.measurement->activate(nullptr), std::invalid_argument,
                   "Configuration argument is empty");
  EXPECT_THROW_MSG(h.measurement->clone(boost::make_shared<LocalConfiguration>()), std::invalid_argument,
                   "Configuration argument is not a remote object");
  EXPECT_THROW_MSG(h.orrery->start(nullptr), std::invalid_argument, "Measurement argument is empty");
  EXPECT_THROW_MSG(h.orrery->connect_begin(nullptr, 0), std::invalid_argument, "Slot argument is empty");
  EXPECT_THROW_MSG(h.stack->set_length(0, nan), std::invalid_argument, "Non-finite number");
  EXPECT_THROW_MSG(h.stack->set_offsets({1.0, -infinity}), std::invalid_argument, "Non-finite number");
  Json::Object nested;
  // The NaN sits two levels deep, inside an array inside an object, and is still found.
  nested["a"] = Json::Value(Json::Array{Json::Value(1), Json::Value(Json::Object{{"b", Json::Value(nan)}})});
  EXPECT_THROW_MSG(h.orrery->set_parameter("p", Json::Value(nested)), std::invalid_argument,
                   "Non-finite number");
  EXPECT_THROW_MSG(h.configuration->set_parameters(nested), std::invalid_argument, "Non-finite number");
  EXPECT_THROW_MSG(h.measurement->set_parameter("p", Json::Value(infinity)), std::invalid_argument,
                   "Non-finite number");
  // 1<<63 does not fit a signed 64-bit integer, so converting the index throws bad_cast.
  EXPECT_THROW(h.configuration->stack(std::size_t(1) << 63), std::bad_cast);
  EXPECT_THROW(h.measurement->create_stack(1, {1, std::size_t(1) << 63}), std::bad_cast);
  // A proxy of another connection: its key names another object, or none, on this one.
  const boost::shared_ptr<Proxy::Client> other =
      Proxy::Client::create("127.0.0.1", &ErrorLog::record, settings());
  EXPECT_THROW_MSG(h.orrery->close(Remote::Measurement::Shared(new Proxy::MeasurementProxy(other, 2))),
                   std::invalid_argument, "Measurement argument belongs to another connection");
  EXPECT_THROW_MSG(
      h.measurement->remove(Remote::Configuration::Shared(new Proxy::ConfigurationProxy(other, 3))),
      std::invalid_argument, "Configuration argument belongs to another connection");
  // Nothing was written before this request, and no request id was used up.
  const std::vector<std::string> written = exchange([&] { h.stack->type(); }, "1");
  EXPECT_EQ(written[0].rfind("{\"id\":0,", 0), 0u) << written[0];
}

// Each case encodes onto params that start as [0]. An accepted argument is appended; a refused one
// throws and leaves the params as [0].
TEST_F(ProxyTest, EncoderWritesEachArgumentKindOrLeavesTheParamsAsTheyWere) {
  open_handles();
  Remote::Measurement::Shared high_measurement(new Proxy::MeasurementProxy(client, 1ull << 63));
  Remote::Configuration::Shared high_configuration(new Proxy::ConfigurationProxy(client, ~0ull));
  Proxy::MeasurementProxy::Encoder encoder(client);
  struct Case {
    std::function<void(Json::Array&)> encode;
    const char* written;  // the params after encoding onto [0]; null when the argument is refused
  };
  // 2^63 - 1 is the largest size that fits a signed 64-bit number; largest + 1 is refused, on its
  // own and inside a vector.
  const std::size_t largest = (std::size_t(1) << 63) - 1;
  const Case cases[] = {
      {[&](Json::Array& p) { encoder.encode(p, -7); }, "[0,-7]"},
      {[&](Json::Array& p) { encoder.encode(p, 2.0); }, "[0,2.0]"},
      {[&](Json::Array& p) { encoder.encode(p, false); }, "[0,false]"},
      {[&](Json::Array& p) { encoder.encode(p, largest); }, "[0,9223372036854775807]"},
      {[&](Json::Array& p) {
         encoder.encode(p, std::vector<std::size_t>{largest, 0});
       },
       "[0,[9223372036854775807,0]]"},
      {[&](Json::Array& p) { encoder.encode(p, high_measurement); }, "[0,-9223372036854775808]"},
      {[&](Json::Array& p) { encoder.encode(p, high_configuration); }, "[0,-1]"},
      {[&](Json::Array& p) { encoder.encode(p, largest + 1); }, nullptr},
      {[&](Json::Array& p) {
         encoder.encode(p, std::vector<std::size_t>{1, largest + 1});
       },
       nullptr},
      {[&](Json::Array& p) { encoder.encode(p, -std::numeric_limits<double>::infinity()); }, nullptr},
      {[&](Json::Array& p) {
         encoder.encode(p, std::vector<double>{1.0, std::nan("")});
       },
       nullptr},
      {[&](Json::Array& p) { encoder.encode(p, Remote::Measurement::Shared()); }, nullptr},
      {[&](Json::Array& p) { encoder.encode(p, Vorn::Slot<void()>::Shared()); }, nullptr},
  };
  for (const Case& c : cases) {
    Json::Map message;
    Json::Array& params = message["p"].as<Json::Array>();
    params.emplace_back(0);
    if (c.written) {
      c.encode(params);
      EXPECT_EQ(Proxy::text_of(message), std::string("{\"p\":") + c.written + "}");
    } else {
      EXPECT_ANY_THROW(c.encode(params));
      EXPECT_EQ(Proxy::text_of(message), "{\"p\":[0]}");
    }
  }
  Json::Array no_params;
  encoder.commit(no_params);
  // The high-key proxies send their deletes with the keys in signed form.
  high_measurement.reset();
  high_configuration.reset();
  peer.expect(R"({"method":"Measurement.delete","params":[-9223372036854775808]})");
  peer.expect(R"({"method":"Configuration.delete","params":[-1]})");
}

// A stack's key has to be an integer: null or a string makes bad_cast, rethrown by exchange. No
// proxy is made, so no delete follows.
TEST_F(ProxyTest, ErrorsOfTheCallPassThroughAndMakeNoProxy) {
  open_handles();
  auto& h = handles;
  EXPECT_THROW(exchange([&] { h.orrery->active_stack(); }, "null"), std::bad_cast);
  EXPECT_THROW(exchange([&] { h.orrery->active_stack(); }, "\"7\""), std::bad_cast);
  EXPECT_TRUE(written_before_marker().empty());  // no proxy, so no delete
}

}  // namespace
