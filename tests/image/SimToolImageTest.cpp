// portpolicy-sim --image: for the default scenario and every example, the
// loaded image gives the host build's output, byte for byte, and its exit
// status; a file that is no driver image is refused with exit status 1.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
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
    SCOPED_TRACE(Arguments);
    int HostStatus = -1, ImageStatus = -1;
    const std::string Host = Sim(Arguments, &HostStatus);
    const std::string Image = Sim("--image '" + std::string(image_test::ImagePath()) + "' " + Arguments, &ImageStatus);
    EXPECT_EQ(HostStatus, ImageStatus);
    EXPECT_EQ(Host, Image);
    // The image did reach the hardware: the identification read is there.
    EXPECT_NE(std::string::npos, Image.find("0xC00F8002")) << Image.substr(0, 2000);
  }
}

TEST(SimToolImageTest, RefusesWhatIsNoDriverImage) {
  const struct {
    const char* Arguments;
    int Status;
    const char* Message;
  } Cases[] = {
      {"--image /nonexistent/PortPolicy.efi", 1, "cannot open the image"},
      {"--image " PORTPOLICY_IMAGE_MAP, 1, "not a PE image"},
      {"--image", 2, "--image needs the path"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Arguments);
    int Status = -1;
    const std::string Out = Sim(C.Arguments, &Status);
    EXPECT_EQ(C.Status, Status);
    EXPECT_NE(std::string::npos, Out.find(C.Message)) << Out;
  }
}

}  // namespace
