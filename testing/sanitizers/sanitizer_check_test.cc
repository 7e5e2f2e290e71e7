// What the sanitized builds still catch after the web engine's libraries were
// given back their own copies of the shared pointer's control block code.
//
// The engine is built without run-time type information, so when its calls
// were bound to the program's instrumented copy, UBSan's vptr check could not
// read the type of the engine's objects and halted the program while the
// engine tore down its context. The fix keeps those symbols out of the
// programs' exports; it must not switch the check off for our own code.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Polymorphic, but no shared pointer's control block.
struct NotAControlBlock {
  virtual ~NotAControlBlock() = default;
  virtual void Poke() {}
  long pad[4]{};
};

[[gnu::noinline]] long UseCountOf(void* block) {
  return static_cast<std::_Sp_counted_base<>*>(block)->_M_get_use_count();
}

TEST(SanitizerCheckTest, ControlBlockCallOnAnotherTypeInOurCodeHalts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  NotAControlBlock object;
  // The report the engine's teardown used to raise, now from our own code.
  EXPECT_DEATH(UseCountOf(&object),
               "member call on address .* which does not point to an object of type "
               "'_Sp_counted_base'");
}

TEST(SanitizerCheckTest, WellTypedSharedPointersRunClean) {
  auto shared = std::make_shared<std::string>("kept");
  std::weak_ptr<std::string> weak = shared;
  std::shared_ptr<std::string> copy = weak.lock();
  ASSERT_TRUE(copy);
  EXPECT_EQ(shared.use_count(), 2);
  copy.reset();
  shared.reset();
  EXPECT_TRUE(weak.expired());
}

std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> parts;
  std::stringstream in(list);
  for (std::string part; std::getline(in, part, ':');) parts.push_back(part);
  return parts;
}

// With one of these exported, the dynamic linker binds the engine's own calls
// to the program's instrumented copy again.
TEST(SanitizerCheckTest, ProgramsThatLoadTheEngineExportNoControlBlockCode) {
  for (const std::string& program : Split(CORVA_WEB_PROGRAMS)) {
    SCOPED_TRACE(program);
    std::string command = "nm -D '" + program + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0) << output;
    // Every such program imports the sanitizer's allocator at least.
    ASSERT_NE(output.find(" U "), std::string::npos) << "no dynamic symbols read: " << output;
    // "ADDRESS TYPE NAME" for a defined symbol. The base's type information
    // stays shared (one type, one identity); its member functions do not.
    std::stringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      std::stringstream fields(line);
      std::string address, type, name;
      if (!(fields >> address >> type >> name)) continue;
      bool base_code = name.starts_with("_ZNSt16_Sp_counted_base") ||
                       name.starts_with("_ZNKSt16_Sp_counted_base");
      EXPECT_FALSE(base_code) << line;
    }
  }
}

}  // namespace
