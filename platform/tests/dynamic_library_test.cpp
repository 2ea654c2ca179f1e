/*
 * Tests the loader that turns driver names into shared-object names and loads them. The fixture
 * clears the search directory and the environment variable before and after each test, so every
 * search starts from the same state. Three copies of one test object differ only in the tag they
 * return, which shows which directory the search picked. Other tests check error text, symbol
 * lookup, moves, load counting in the handle functions, and that unloading resets the object's
 * static state.
 */
#include "platform/DynamicLibrary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace zov::platform {
namespace {

// The copies of the test object (see platform/CMakeLists.txt): tag 1 in the search directory,
// tag 2 in the environment's directory, tag 3 beside the executable.
constexpr const char* kTestLib = "ZOVTEST.DLL";

class DynamicLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Earlier tests set both sources; a leftover value would change which copy a later test finds.
    SetLibrarySearchDir("");
    ::unsetenv(kLibDirVariable);
  }
  void TearDown() override {
    SetLibrarySearchDir("");
    ::unsetenv(kLibDirVariable);
  }
  // A missing entry point gives -1, which matches no tag, so a failed lookup shows up as a wrong
  // tag rather than a crash.
  static int TagOf(DynamicLibrary& lib) {
    auto* tag = lib.Function<int()>("zov_test_tag");
    return tag ? tag() : -1;
  }
};

TEST(SharedObjectName, MapsDriverNames) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"nican.DLL", "libnican.so"},     {"IBDDIWNT.DLL", "libibddiwnt.so"},
      {"PAPI.DLL", "libpapi.so"},       {"papi.dll", "libpapi.so"},
      {"C:\\Drivers\\PAPI.DLL", "libpapi.so"}, {"plain", "libplain.so"},
      {"libzovtest.so", "libzovtest.so"}, {"odd.dll.DLL", "libodd.dll.so"},
  };
  // The cases show the rules. A path prefix is dropped and the name is lowercased. One trailing
  // .dll suffix, in any case, becomes .so, and lib is added unless the name already starts with
  // it. So "C:\\Drivers\\PAPI.DLL" becomes "libpapi.so", and "odd.dll.DLL" loses only its last
  // suffix.
  for (const auto& c : cases) EXPECT_EQ(SharedObjectName(c.in), c.out) << c.in;
}

TEST_F(DynamicLibraryTest, SetDirBeatsEnvironmentWhichBeatsExecutableDir) {
  SetLibrarySearchDir(ZOV_TESTLIB_DIR);
  ::setenv(kLibDirVariable, ZOV_TESTLIB_ENV_DIR, 1);
  DynamicLibrary fromSetDir(kTestLib);
  ASSERT_TRUE(fromSetDir.IsLoaded()) << fromSetDir.Error();
  EXPECT_EQ(TagOf(fromSetDir), 1);
  EXPECT_EQ(fromSetDir.Path(), std::string(ZOV_TESTLIB_DIR) + "/libzovtest.so");
  fromSetDir.Unload();

  SetLibrarySearchDir("");
  DynamicLibrary fromEnv(kTestLib);
  ASSERT_TRUE(fromEnv.IsLoaded()) << fromEnv.Error();
  EXPECT_EQ(TagOf(fromEnv), 2);
  fromEnv.Unload();

  ::unsetenv(kLibDirVariable);
  DynamicLibrary fromExeDir(kTestLib);
  ASSERT_TRUE(fromExeDir.IsLoaded()) << fromExeDir.Error();
  EXPECT_EQ(TagOf(fromExeDir), 3);
  EXPECT_EQ(fromExeDir.Path(), ExecutableDir() + "/libzovtest.so");
}

TEST_F(DynamicLibraryTest, ASetDirectoryIsTheOnlyPlaceSearched) {
  // Copies elsewhere (the environment's directory, the executable's) must not stand in for a
  // library that a test removed from its directory.
  const std::string empty = std::filesystem::temp_directory_path().string();
  // The temp directory holds no libzovtest.so. The error must name that directory, which shows the
  // search went no further.
  SetLibrarySearchDir(empty);
  ::setenv(kLibDirVariable, ZOV_TESTLIB_ENV_DIR, 1);
  DynamicLibrary lib(kTestLib);
  EXPECT_FALSE(lib.IsLoaded());
  EXPECT_NE(lib.Error().find("not found in " + empty), std::string::npos) << lib.Error();

  SetLibrarySearchDir("");
  ::setenv(kLibDirVariable, empty.c_str(), 1);
  // An environment directory without the object also fails. The search does not fall through to
  // the copy beside the executable.
  EXPECT_FALSE(lib.Load(kTestLib)) << "found as " << lib.Path();

  ::unsetenv(kLibDirVariable);
  // Only with neither source set does the search reach the executable's directory, which holds tag
  // 3.
  ASSERT_TRUE(lib.Load(kTestLib)) << lib.Error();
  EXPECT_EQ(TagOf(lib), 3);
}

TEST_F(DynamicLibraryTest, MissingLibraryAndEntryPointAreReported) {
  SetLibrarySearchDir(ZOV_TESTLIB_DIR);
  DynamicLibrary missing("NOSUCHBOARD.DLL");
  EXPECT_FALSE(missing.IsLoaded());
  EXPECT_NE(missing.Error().find("libnosuchboard.so"), std::string::npos) << missing.Error();
  EXPECT_EQ(missing.Symbol("zov_test_tag"), nullptr);  // nothing loaded: no process-wide lookup
  // malloc exists in the process, yet the lookup still returns null because this object holds no
  // handle.
  EXPECT_EQ(missing.Function<int()>("malloc"), nullptr);

  DynamicLibrary lib(kTestLib);
  ASSERT_TRUE(lib.IsLoaded()) << lib.Error();
  EXPECT_EQ(lib.Symbol("ncOpenObject"), nullptr);
  // A failed lookup leaves the symbol's name in Error(); the successful lookup below clears it.
  EXPECT_NE(lib.Error().find("ncOpenObject"), std::string::npos);
  EXPECT_EQ(lib.Symbol(""), nullptr);
  EXPECT_NE(lib.Symbol("zov_test_tag"), nullptr);
  EXPECT_TRUE(lib.Error().empty());

  EXPECT_EQ(LoadLibrary("NOSUCHBOARD.DLL"), nullptr);
  EXPECT_FALSE(LastLibraryError().empty());
  EXPECT_EQ(LoadLibrary(""), nullptr);
}

TEST_F(DynamicLibraryTest, BrokenObjectStopsTheSearchWithItsError) {
  // The process id in the name keeps concurrent test runs from sharing the broken file.
  const auto dir = std::filesystem::temp_directory_path() / ("zov-dynlib-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "libzovtest.so") << "not an ELF object";
  SetLibrarySearchDir(dir.string());
  ::setenv(kLibDirVariable, ZOV_TESTLIB_ENV_DIR, 1);  // a good copy further down must not be taken
  DynamicLibrary lib(kTestLib);
  EXPECT_FALSE(lib.IsLoaded());
  EXPECT_NE(lib.Error().find("not loaded"), std::string::npos) << lib.Error();
  std::filesystem::remove_all(dir);
}

TEST_F(DynamicLibraryTest, UnloadReallyUnloads) {
  SetLibrarySearchDir(ZOV_TESTLIB_DIR);
  {
    DynamicLibrary lib(kTestLib);
    auto* bump = lib.Function<int()>("zov_test_bump");
    ASSERT_NE(bump, nullptr);
    EXPECT_EQ(bump(), 1);
    EXPECT_EQ(bump(), 2);
    // The counter goes on to 3 after the move, so the object stays loaded. Leaving the scope
    // unloads it once, and the new load below starts again at 1.
    DynamicLibrary moved = std::move(lib);  // the handle moves; one unload, by `moved`
    EXPECT_FALSE(lib.IsLoaded());
    EXPECT_EQ(moved.Function<int()>("zov_test_bump")(), 3);
  }
  DynamicLibrary again(kTestLib);
  ASSERT_TRUE(again.IsLoaded());
  EXPECT_EQ(again.Function<int()>("zov_test_bump")(), 1) << "object stayed loaded";
}

TEST_F(DynamicLibraryTest, HandleFunctionsCountLoadsAndRefuseForeignHandles) {
  SetLibrarySearchDir(ZOV_TESTLIB_DIR);
  HMODULE first = LoadLibrary(kTestLib);
  ASSERT_NE(first, nullptr) << LastLibraryError();
  HMODULE second = LoadLibrary(kTestLib);
  // A second load returns the same handle and adds a count. The first free leaves the object
  // usable, and a third free fails.
  EXPECT_EQ(first, second);
  auto* bump = GetProcAddressAs<int()>(first, "zov_test_bump");
  ASSERT_NE(bump, nullptr);
  EXPECT_EQ(bump(), 1);
  EXPECT_EQ(GetProcAddress(first, "ncOpenObject"), nullptr);
  EXPECT_NE(LastLibraryError().find("ncOpenObject"), std::string::npos);

  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_EQ(GetProcAddressAs<int()>(second, "zov_test_bump")(), 2);  // one load still holds it
  EXPECT_TRUE(FreeLibrary(second));
  EXPECT_FALSE(FreeLibrary(second));  // freed as often as loaded
  EXPECT_EQ(GetProcAddress(second, "zov_test_bump"), nullptr);

  int notAModule = 0;
  EXPECT_EQ(GetProcAddress(nullptr, "malloc"), nullptr);
  // A pointer that LoadLibrary never returned is refused, just like null.
  EXPECT_EQ(GetProcAddress(&notAModule, "malloc"), nullptr);
  EXPECT_FALSE(FreeLibrary(nullptr));
  EXPECT_FALSE(FreeLibrary(&notAModule));

  HMODULE reloaded = LoadLibrary(kTestLib);
  ASSERT_NE(reloaded, nullptr);
  EXPECT_EQ(GetProcAddressAs<int()>(reloaded, "zov_test_bump")(), 1) << "object stayed loaded";
  EXPECT_TRUE(FreeLibrary(reloaded));
}

TEST_F(DynamicLibraryTest, PathIsLoadedAsItStands) {
  // A name with a directory is loaded as given, with no name mapping and no search, even though no
  // search source is set.
  DynamicLibrary lib(std::string(ZOV_TESTLIB_ENV_DIR) + "/libzovtest.so");
  ASSERT_TRUE(lib.IsLoaded()) << lib.Error();
  EXPECT_EQ(TagOf(lib), 2);
}

}  // namespace
}  // namespace zov::platform
