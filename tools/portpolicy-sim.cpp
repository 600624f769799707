// portpolicy-sim: loads the driver into the simulated firmware on the small
// built-in platform (one NVMe controller with PCI I/O, a device path and an
// NVM Express Pass Thru instance installed after the driver has started) and
// prints everything the driver did.
#include <cstdio>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "policy/Entry.h"
#include "sim/FirmwarePlatform.h"

namespace {

void Usage(FILE* To) {
  std::fprintf(To,
               "usage: portpolicy-sim [--json] [--help]\n"
               "\n"
               "Starts the driver in the simulated firmware on the built-in platform and\n"
               "prints the trace of every firmware call, register access and note.\n"
               "\n"
               "  --json   print the trace as a JSON array of entries\n"
               "  --help   print this text\n"
               "\n"
               "Exit status: 0 success, 1 the run failed, 2 bad usage.\n");
}

nlohmann::json ToJson(const sim::TraceEntry& E) {
  nlohmann::json J;
  J["kind"] = sim::TraceKindName(E.Kind);
  switch (E.Kind) {
    case sim::TraceKind::Register:
      J["address"] = E.Address;
      J["width"] = E.Width;
      J["write"] = E.Write;
      J["value"] = E.Value;
      J["count"] = E.Count;
      break;
    case sim::TraceKind::Service:
    case sim::TraceKind::Nvme:
      J["name"] = E.Name;
      J["detail"] = E.Detail;
      J["status"] = sim::StatusName(E.Status);
      break;
    default:
      J["name"] = E.Name;
      J["detail"] = E.Detail;
      break;
  }
  return J;
}

}  // namespace

int main(int argc, char** argv) {
  bool Json = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      Usage(stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--json") == 0) {
      Json = true;
      continue;
    }
    std::fprintf(stderr, "portpolicy-sim: unknown argument '%s'\n", argv[i]);
    Usage(stderr);
    return 2;
  }

  sim::Firmware Fw;
  EFI_STATUS Status = sim::RunOnSmallPlatform(Fw, &PortPolicyEntry);
  Fw.Pool().CheckGuards();

  if (Json) {
    nlohmann::json Out = nlohmann::json::array();
    for (const sim::TraceEntry& E : Fw.Trace().Entries()) Out.push_back(ToJson(E));
    std::printf("%s\n", Out.dump(2).c_str());
  } else {
    std::fputs(Fw.Trace().Render().c_str(), stdout);
  }

  bool Ok = Status == EFI_SUCCESS;
  if (!Ok) std::fprintf(stderr, "portpolicy-sim: the entry point returned %s\n", sim::StatusName(Status).c_str());
  for (const std::string& Fault : Fw.Pool().Faults()) {
    std::fprintf(stderr, "portpolicy-sim: pool fault: %s\n", Fault.c_str());
    Ok = false;
  }
  for (const std::string& Leak : Fw.Pool().Leaks()) {
    std::fprintf(stderr, "portpolicy-sim: pool buffer never freed: %s\n", Leak.c_str());
    Ok = false;
  }
  return Ok ? 0 : 1;
}
