#pragma once
// Writes a zip archive for a test, members stored without compression, so
// that a test can build archives an archiver would refuse to make ("../"
// names, symbolic links, absolute names).
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace testing_support {

struct ZipMember {
  std::string name, content;
  uint32_t mode = 0100644;   // Unix mode; 0120000 | ... for a symbolic link (content: its target)
};

inline void WriteZip(const std::string& path, const std::vector<ZipMember>& members) {
#pragma pack(push, 1)
  struct Local {
    uint32_t signature = 0x04034b50;
    uint16_t version = 10, flags = 0, method = 0, time = 0, date = 0x21;
    uint32_t crc = 0, compressed = 0, size = 0;
    uint16_t nameLength = 0, extraLength = 0;
  };
  struct Central {
    uint32_t signature = 0x02014b50;
    uint16_t madeBy = 0x031e, version = 10, flags = 0, method = 0, time = 0, date = 0x21;
    uint32_t crc = 0, compressed = 0, size = 0;
    uint16_t nameLength = 0, extraLength = 0, commentLength = 0, disk = 0, internal = 0;
    uint32_t external = 0, offset = 0;
  };
  struct End {
    uint32_t signature = 0x06054b50;
    uint16_t disk = 0, directoryDisk = 0, entriesHere = 0, entries = 0;
    uint32_t size = 0, offset = 0;
    uint16_t commentLength = 0;
  };
#pragma pack(pop)
  static_assert(sizeof(Local) == 30 && sizeof(Central) == 46 && sizeof(End) == 22);
  std::string body, directory;
  for (const auto& m : members) {
    Local l;
    l.crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(m.content.data()),
                                        static_cast<uInt>(m.content.size())));
    l.compressed = l.size = static_cast<uint32_t>(m.content.size());
    l.nameLength = static_cast<uint16_t>(m.name.size());
    Central c;
    c.crc = l.crc;
    c.compressed = c.size = l.size;
    c.nameLength = l.nameLength;
    c.external = m.mode << 16;
    c.offset = static_cast<uint32_t>(body.size());
    body.append(reinterpret_cast<const char*>(&l), sizeof l).append(m.name).append(m.content);
    directory.append(reinterpret_cast<const char*>(&c), sizeof c).append(m.name);
  }
  End e;
  e.entriesHere = e.entries = static_cast<uint16_t>(members.size());
  e.size = static_cast<uint32_t>(directory.size());
  e.offset = static_cast<uint32_t>(body.size());
  std::ofstream out(path, std::ios::binary);
  out << body << directory;
  out.write(reinterpret_cast<const char*>(&e), sizeof e);
}

}  // namespace testing_support
