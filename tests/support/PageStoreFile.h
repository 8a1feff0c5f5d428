// A page-store file of online books as python reads it, independent of the
// program's own reader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "TestPeers.h"

// The page-store file as python reads it: {index: bytes}; empty when the
// file is missing or damaged.
inline std::map<uint32_t, std::string> fnReadStoreWithPython(const std::filesystem::path& store,
                                                             const std::filesystem::path& scratch) {
  const std::filesystem::path out = scratch / "store.txt";
  const int rc = fnRunProgram(
      {"python3", "-c",
       "import struct,sys\n"
       "b=open(sys.argv[1],'rb').read(); o=open(sys.argv[2],'w'); p=0\n"
       "while p<len(b):\n"
       "  i,n=struct.unpack_from('<II',b,p); p+=8\n"
       "  assert p+n<=len(b); o.write('%d %s\\n'%(i,b[p:p+n].hex())); p+=n\n",
       store.string(), out.string()});
  std::map<uint32_t, std::string> pages;
  if (rc != 0) return pages;
  std::ifstream in(out);
  uint32_t index;
  std::string hex;
  while (in >> index >> hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    pages[index] = bytes;
  }
  return pages;
}
