// vorn_stack_files.cpp -- the main job: writes a VBF file of several stacks, appends to it, reads it
// back, checks every stack and prints a summary.
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "VBFFile.h"
#include "VornRemoteFile.h"
#include "VornStacks.h"

namespace {

// Failed checks are counted rather than aborting, so one run reports every mismatch. main returns
// 1 when the count is nonzero.
int g_failures = 0;

void check(bool ok, const std::string& what) {
  if (ok) return;
  std::printf("  CHECK FAILED: %s\n", what.c_str());
  ++g_failures;
}

// FNV-1a over the stack's bytes: what was written must come back bit for bit.
unsigned long long checksum(const VStackInterface& stack) {
  // The number of bytes hashed is taken from get_size(0), starting at the data pointer. main seeds
  // timelapse_sum with the same value, so its hash is comparable with the others.
  unsigned long long hash = 1469598103934665603ull;
  const unsigned char* p = stack.get_data_ptr();
  for (uint64_t i = 0; i < stack.get_size(0); ++i) hash = (hash ^ p[i]) * 1099511628211ull;
  return hash;
}

std::string sizes_text(const std::vector<uint64_t>& sizes) {
  std::string text;
  // " x " goes only between entries: {256} gives "256", {64, 64, 10} gives "64 x 64 x 10", and an
  // empty vector gives "scalar".
  for (uint64_t size : sizes) text += (text.empty() ? "" : " x ") + std::to_string(size);
  return text.empty() ? "scalar" : text;
}

// A microscope-like uint16 volume: a dim background, a few bright cells and shot noise.
boost::shared_ptr<VStackImp> cells(uint64_t width, uint64_t depth) {
  auto stack = boost::make_shared<VStackImp>(Ome::type_uint16, std::vector<uint64_t>{width, width, depth},
                                             Ome::order_XYZTC);
  // The fixed seed makes the noise, and so the volume's checksum, the same on every run.
  std::mt19937 random(11);
  std::normal_distribution<double> noise(0.0, 8.0);
  // Pixels are written with x fastest, then y, then z, which matches the loop nesting below and
  // the order_XYZTC layout passed to the constructor.
  auto* pixel = reinterpret_cast<vorn_uint16*>(stack->get_data_ptr());
  const double centres[3][2] = {{0.3, 0.4}, {0.7, 0.6}, {0.5, 0.2}};
  for (uint64_t z = 0; z < depth; ++z)
    for (uint64_t y = 0; y < width; ++y)
      for (uint64_t x = 0; x < width; ++x) {
        // The background is 200 with noise of standard deviation 8.
        double value = 200 + noise(random);
        for (const auto& c : centres) {
          const double dx = double(x) / double(width) - c[0], dy = double(y) / double(width) - c[1];
          // Each centre adds a peak of height 3000 that narrows sharply in x and y and falls off
          // in z around the middle plane. With depth 12, the pixel at a centre on slice 6 gets the
          // full 3000, and on slice 0 it gets 3000 * exp(-36/20), about 496.
          value +=
              3000 * std::exp(-(dx * dx + dy * dy) * 400 - std::pow(double(z) - double(depth) / 2, 2) / 20);
        }
        *pixel++ = static_cast<vorn_uint16>(std::min(65535.0, std::max(0.0, value)));
      }
  stack->set_name("cells");
  stack->set_description("three cells, widefield");
  stack->set_labels({"X", "Y", "Z"});
  stack->set_len(0, 51.2);  // micrometres
  stack->set_len(1, 51.2);
  stack->set_len(2, 6.0);
  VStackPosition position = stack->get_stack_position();
  position.offset[0] = 1250.0;  // where the stage was
  position.offset[1] = -310.0;
  stack->set_stack_position(position);
  return stack;
}

boost::shared_ptr<VStackImp> spectrum() {
  auto stack = boost::make_shared<VStackImp>(0);
  stack->create({256}, VORN_DT_DOUBLE);
  auto* value = reinterpret_cast<double*>(stack->get_data_ptr());
  std::vector<double> wavelengths(256);
  for (int i = 0; i < 256; ++i) {
    // The exponent 1.3 widens the steps toward the top: i = 0 gives 400 and i = 255 gives 700.
    wavelengths[i] = 400.0 + 300.0 * std::pow(i / 255.0, 1.3);  // a grating's uneven spacing
    value[i] = std::exp(-std::pow((wavelengths[i] - 520.0) / 15.0, 2));
  }
  stack->set_name("emission spectrum");
  stack->set_label(0, "wavelength");
  // These per-index positions of dimension 0 are compared with the read-back stack near the end.
  stack->set_col_positions(0, wavelengths);
  return stack;
}

}  // namespace

int main() {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("vorn_stack_files_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "demo.vbf").string();
  std::printf("VornIo stack files: main job\n\nWriting %s\n", path.c_str());

  // The volume is 256 x 256 x 12 uint16 voxels.
  const auto volume = cells(256, 12);
  const auto graph = spectrum();
  std::vector<boost::shared_ptr<VStackImp>> frames;
  // This starts from the same seed as checksum and hashes the frames as the uint8 values they are
  // stored as. It therefore matches checksum of the stored time-lapse.
  unsigned long long timelapse_sum = 1469598103934665603ull;
  {
    VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_write);
    file->set_file_desc("demo acquisition");
    file->set_creator("vorn_stack_files");

    // A compressed volume with tags.
    file->set_compression(1, 6);
    auto stack = file->add_stack(false);
    stack->create(volume.get(), 0);
    stack->set_tag("objective", "60x / 1.4 oil");
    const double exposure_ms = 12.5;
    stack->set_tag("exposure_ms", VORN_DT_DOUBLE, &exposure_ms);
    stack->write(VORN_DT_UINT16, volume->get_data_ptr(), nullptr, VFileAccess::npos);

    // An uncompressed spectrum with per-index wavelengths.
    file->set_compression(0, 0);
    file->write(graph.get(), 0);

    // A time-lapse that grows frame by frame, compressed, stored as uint8.
    file->set_compression(1, 1);
    auto timelapse = file->add_stack(false);
    // The last dimension starts at 0, and each write below adds frames. The final check expects 10
    // frames.
    timelapse->create({64, 64, 0}, VORN_DT_UINT8);
    timelapse->set_name("time-lapse");
    for (int t = 0; t < 10; ++t) {
      std::vector<vorn_uint16> frame(64 * 64);
      for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<vorn_uint16>((i / 64 + i % 64 + 9 * t) % 256);
      for (vorn_uint16 v : frame) timelapse_sum = (timelapse_sum ^ vorn_uint8(v)) * 1099511628211ull;
      timelapse->write(VORN_DT_UINT16, frame.data(), nullptr, frame.size());  // converted on the fly
    }
    timelapse->write(VORN_DT_UINT16);
    // The file is closed inside this block, so its size is read only after the write is complete.
    file->close();
  }
  std::printf("  3 stacks written, %llu bytes\n", (unsigned long long)std::filesystem::file_size(path));

  // Append a stack made through the remote interface, as the Python module does.
  Remote::Stack::Shared extra(Remote::get_stack(Remote::Float32, {32, 32}));
  {
    // The reference dynamic_cast throws std::bad_cast if the remote stack is not a StackObject.
    // Going through it reaches the underlying stack so its buffer can be filled directly.
    auto& data = *dynamic_cast<Remote::StackObject&>(*extra).stack_;
    auto* value = reinterpret_cast<float*>(data.get_data_ptr());
    for (int i = 0; i < 32 * 32; ++i) value[i] = std::sin(0.1f * float(i));
    extra->set_name("appended");
    Remote::File file(path, Remote::File::Append);
    file.write(extra);
    file.close();
  }
  std::printf("  1 stack appended, %llu bytes\n\nReading back\n",
              (unsigned long long)std::filesystem::file_size(path));

  // Read everything back through the remote interface and check the data.
  const unsigned long long expected[] = {checksum(*volume), checksum(*graph), timelapse_sum,
                                         checksum(*dynamic_cast<Remote::StackObject&>(*extra).stack_)};
  struct Found {
    std::string name, type, sizes;
    bool same;
  };
  std::vector<Found> found;
  {
    Remote::File file(path, Remote::File::Read);
    check(file.number_of_stacks() == 4, "four stacks");
    check(file.description() == "demo acquisition", "file description");
    // The i < 4 bound keeps expected[i] in range even if the file reports more stacks.
    for (uint64_t i = 0; i < file.number_of_stacks() && i < 4; ++i) {
      const Remote::Stack::Shared stack = file.read(i);
      const bool same = checksum(*dynamic_cast<Remote::StackObject&>(*stack).stack_) == expected[i];
      check(same, "data of stack " + std::to_string(i));
      found.push_back({stack->name(), vorn_dt_get_name(stack->type()), sizes_text(stack->sizes()), same});
    }
  }
  // The stacks' own records: compression, tags, position, per-index positions.
  VBFFile raw(VPropstring(path, VPropstring::utf8), VFile::mode_read);
  for (size_t i = 0; i < found.size(); ++i) {
    const auto stored = raw->get_stack(i);
    int compression, level;
    stored->get_compression(compression, level);
    std::string tags;
    for (const std::string& key : stored->get_tag_keys()) {
      const std::string value = stored->get_tag(key);  // typed tags are property XML
      // rfind('<', 0) == 0 tests only whether the value starts with '<'.
      tags += "  " + key + " = " + (value.rfind('<', 0) == 0 ? "(typed value)" : value);
    }
    std::printf("  #%zu %-20s %-7s %-15s %-7s %s\n", i, ("\"" + found[i].name + "\"").c_str(),
                found[i].type.c_str(), found[i].sizes.c_str(),
                compression == 1 ? ("zlib " + std::to_string(level)).c_str() : "stored",
                found[i].same ? "data identical" : "DATA DIFFER");
    if (!tags.empty()) std::printf("      tags:%s\n", tags.c_str());
  }
  const auto first = raw->get_stack(0);
  double exposure = 0;
  // The && short-circuits, so exposure is compared only when get_tag reports success.
  check(first->get_tag("exposure_ms", VORN_DT_DOUBLE, &exposure) && exposure == 12.5, "typed tag");
  std::printf("\n  exposure_ms of \"cells\" read back as a double: %g\n", exposure);
  check(first->get_stack_position().offset[0] == 1250.0, "stack position");
  check(raw->get_stack(1)->get_col_positions(0) == graph->get_col_positions(0), "wavelengths");
  check(raw->get_stack(2)->get_sizes() == std::vector<uint64_t>{64, 64, 10}, "time-lapse grew to 10 frames");
  raw->close();
  // The whole per-process folder is removed only after raw has been closed.
  std::filesystem::remove_all(folder);

  if (g_failures) {
    std::printf("\n%d checks failed\n", g_failures);
    return 1;
  }
  std::printf("\nAll checks passed.\n");
  return 0;
}
