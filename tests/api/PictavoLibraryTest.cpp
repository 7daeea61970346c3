// The shared library as a client sees it: its dynamic symbol table defines
// exactly the exported functions of PictavoExports.txt, as functions, and
// nothing else.

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "TestFiles.h"

namespace {

// The names the dynamic symbol table defines, each with its symbol type.
std::set<std::pair<std::string, int>> definedDynamicSymbols(const std::string& bytes) {
  std::set<std::pair<std::string, int>> names;
  // Too short a file, or one that is not 64-bit ELF, gives an empty set, which the test rejects.
  if (bytes.size() < sizeof(Elf64_Ehdr)) return names;
  Elf64_Ehdr eh;
  // Copied out because the string's bytes need not be aligned for the ELF structs.
  std::memcpy(&eh, bytes.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return names;
  auto section = [&](size_t i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, bytes.data() + eh.e_shoff + i * eh.e_shentsize, sizeof sh);
    return sh;
  };
  for (size_t i = 0; i < eh.e_shnum; ++i) {
    const Elf64_Shdr sh = section(i);
    if (sh.sh_type != SHT_DYNSYM) continue;
    // sh_link is the index of the string table that this table's st_name offsets point into.
    const Elf64_Shdr strings = section(sh.sh_link);
    // Entry 0 is the reserved null symbol.
    for (size_t k = 1; k < sh.sh_size / sizeof(Elf64_Sym); ++k) {
      Elf64_Sym sym;
      std::memcpy(&sym, bytes.data() + sh.sh_offset + k * sizeof sym, sizeof sym);
      // Undefined entries are what the library imports from others.
      if (sym.st_shndx == SHN_UNDEF) continue;
      const int bind = ELF64_ST_BIND(sym.st_info);
      // Weak definitions count too, since clients can bind to them; local ones are out of their
      // reach.
      if (bind != STB_GLOBAL && bind != STB_WEAK) continue;
      names.emplace(bytes.data() + strings.sh_offset + sym.st_name, ELF64_ST_TYPE(sym.st_info));
    }
  }
  return names;
}

// One name a line, compared exactly, so a stray space makes a different name. A file that cannot
// be opened gives an empty set.
std::set<std::string> listedExports() {
  std::set<std::string> names;
  std::ifstream in(PICTAVO_EXPORTS_FILE);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') names.insert(line);
  return names;
}

}  // namespace

TEST(PictavoLibrary, DefinesExactlyTheListedFunctions) {
  const std::set<std::string> listed = listedExports();
  // A missing or cut-short list stops here instead of reporting every export as unlisted.
  ASSERT_GE(listed.size(), 25u);
  const auto defined = definedDynamicSymbols(PictavoTest::readFile(PICTAVO_LIBRARY_FILE));
  ASSERT_FALSE(defined.empty()) << PICTAVO_LIBRARY_FILE;
  // Names without their types, for the reverse check: the first loop finds extra exports, the last
  // one missing exports, and together they prove the sets equal.
  std::set<std::string> names;
  for (const auto& [name, type] : defined) {
    EXPECT_TRUE(listed.count(name)) << "exported but not listed: " << name;
    EXPECT_EQ(type, STT_FUNC) << name;
    names.insert(name);
  }
  for (const std::string& name : listed) EXPECT_TRUE(names.count(name)) << "listed but not exported: " << name;
}
