// portpolicy-sim --image: for the default scenario and every example, the
// loaded image (PortPolicy.efi, and the one inside PortPolicy.ffs) gives the
// host build's output, byte for byte, and its exit
// status; a file that is no driver image is refused with exit status 4.
// Without a path --image runs the image beside the program (a build folder)
// or the installed one.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/image/ImageTestSupport.h"

namespace {

using image_test::Capture;

std::string Sim(const std::string& Arguments, int* Status) {
  return Capture(std::string(PORTPOLICY_SIM_BINARY) + " " + Arguments + " 2>&1", Status);
}

TEST(SimToolImageTest, ImageGivesTheHostOutputAndStatus) {
  std::vector<std::string> Runs = {"", "--json"};
  if (DIR* D = opendir(PORTPOLICY_EXAMPLES_DIR)) {
    while (dirent* E = readdir(D)) {
      const std::string Name = E->d_name;
      if (Name.size() > 5 && Name.substr(Name.size() - 5) == ".toml")
        Runs.push_back(std::string("--json ") + PORTPOLICY_EXAMPLES_DIR + "/" + Name);
    }
    closedir(D);
  }
  std::sort(Runs.begin(), Runs.end());
  ASSERT_GT(Runs.size(), 3u);
  for (const std::string& Arguments : Runs) {
    int HostStatus = -1;
    const std::string Host = Sim(Arguments, &HostStatus);
    // The image, and the image inside the firmware file.
    for (const char* Path : {image_test::ImagePath(), PORTPOLICY_FFS_FILE}) {
      SCOPED_TRACE(std::string(Path) + " " + Arguments);
      int ImageStatus = -1;
      const std::string Image = Sim("--image '" + std::string(Path) + "' " + Arguments, &ImageStatus);
      EXPECT_EQ(HostStatus, ImageStatus);
      EXPECT_EQ(Host, Image);
      // The image did reach the hardware: the identification read is there.
      if (Arguments.rfind("--json", 0) == 0) {
        const nlohmann::json J = nlohmann::json::parse(Image, nullptr, false);
        ASSERT_FALSE(J.is_discarded()) << "not JSON";
        bool Identified = false;
        for (const nlohmann::json& E : J["trace"])
          Identified |= E["kind"] == "register" && E["address"] == "0xC00F8002" && E["width"] == 16;
        EXPECT_TRUE(Identified);
      }
    }
  }
}

TEST(SimToolImageTest, RefusesWhatIsNoDriverImage) {
  const struct {
    const char* Arguments;
    int Status;
    const char* Message;
  } Cases[] = {
      {"--image /nonexistent/PortPolicy.efi", 4, "cannot open the image: cannot be read: No such file or directory"},
      {"--image /tmp", 4, "/tmp: cannot open the image: is a directory"},
      {"--image /dev/null", 4, "/dev/null: cannot open the image: is empty"},
      {"--image " PORTPOLICY_IMAGE_MAP, 4, "not a PE image"},
      {"--image=", 2, "--image= needs the path"},
      {"--image ''", 2, "the image path is empty"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Arguments);
    int Status = -1;
    const std::string Out = Sim(C.Arguments, &Status);
    EXPECT_EQ(C.Status, Status);
    EXPECT_NE(std::string::npos, Out.find(C.Message)) << Out;
  }
}

TEST(SimToolImageTest, WithoutAPathTheImageBesideTheProgramRuns) {
  const std::string Explicit = "--image '" + std::string(image_test::ImagePath()) + "' ";
  const std::string Scenario = std::string(PORTPOLICY_EXAMPLES_DIR) + "/no-setup.toml";
  // Each default form against the run with the explicit path.
  const struct {
    const char* Name;
    std::string Arguments;
    std::string Expected;
  } Cases[] = {
      {"alone", "--image", Explicit},
      {"before an option", "--image --json", Explicit + "--json"},
      {"before a scenario", "--image " + Scenario, Explicit + Scenario},
      {"with =PATH", "--image=" + std::string(image_test::ImagePath()) + " --json", Explicit + "--json"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    int Status = -1, ExpectedStatus = -1;
    const std::string Out = Sim(C.Arguments, &Status);
    EXPECT_EQ(Sim(C.Expected, &ExpectedStatus), Out);
    EXPECT_EQ(ExpectedStatus, Status);
    EXPECT_NE(std::string::npos, Out.find("0xC00F8002")) << Out.substr(0, 2000);
  }
}

TEST(SimToolImageTest, WithoutAPathAndNoImageAroundItSaysWhereItLooked) {
  namespace fs = std::filesystem;
  const fs::path Dir = fs::temp_directory_path() / ("portpolicy-sim-alone-" + std::to_string(::getpid()));
  fs::create_directories(Dir / "bin");
  fs::copy_file(PORTPOLICY_SIM_BINARY, Dir / "bin" / "portpolicy-sim");
  int Status = -1;
  const std::string Out = Capture((Dir / "bin" / "portpolicy-sim").string() + " --image 2>&1", &Status);
  fs::remove_all(Dir);
  EXPECT_EQ(4, Status);
  EXPECT_NE(std::string::npos, Out.find("no driver image found")) << Out;
  EXPECT_NE(std::string::npos, Out.find((Dir / "bin" / "PortPolicy.efi").string())) << Out;
  EXPECT_NE(std::string::npos, Out.find((Dir / "share" / "portpolicy" / "PortPolicy.efi").string())) << Out;
}

}  // namespace
