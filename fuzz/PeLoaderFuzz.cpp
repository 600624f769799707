// SPDX-License-Identifier: Apache-2.0
// The PE loader on mutated driver images.
//
// Input: the bytes of a file given to portpolicy-sim --image as a PE image.
//
// LoadPeImage must refuse the file with an ImageError that names it, or
// load it; any other exception, a fault or a sanitizer report of the loader
// is a finding. A loaded image must hold together: its entry point inside
// an executable section of the mapping, every section inside the mapping
// and on a page of its own, nothing both writable and executable. The image
// is never run.
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "sim/image/PeLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::vector<uint8_t> File(Data, Data + Size);
  sim::LoadedImage Image;
  try {
    Image = sim::LoadPeImage(File, "fuzz.efi");
  } catch (const sim::ImageError& E) {
    FUZZ_CHECK(std::string(E.what()).rfind("fuzz.efi: ", 0) == 0);
    return 0;
  }
  FUZZ_CHECK(Image.Loaded());
  const int64_t Entry = Image.RvaOf(reinterpret_cast<const void*>(Image.Entry()));
  FUZZ_CHECK(Entry >= 0);
  bool EntryInCode = false;
  std::vector<std::pair<uint64_t, uint64_t>> Spans;
  for (const sim::LoadedSection& S : Image.Sections()) {
    FUZZ_CHECK(uint64_t(S.Rva) + S.VirtualSize <= Image.Size());
    FUZZ_CHECK((S.Protection & (PROT_WRITE | PROT_EXEC)) != (PROT_WRITE | PROT_EXEC));
    if ((S.Protection & PROT_EXEC) && uint64_t(Entry) >= S.Rva && uint64_t(Entry) < uint64_t(S.Rva) + S.VirtualSize)
      EntryInCode = true;
    if (S.VirtualSize != 0) Spans.emplace_back(S.Rva, uint64_t(S.Rva) + S.VirtualSize);
  }
  FUZZ_CHECK(EntryInCode);
  std::sort(Spans.begin(), Spans.end());
  for (size_t K = 1; K < Spans.size(); ++K)
    FUZZ_CHECK(Spans[K].first >= ((Spans[K - 1].second + 4095) & ~uint64_t(4095)));
  return 0;
}
