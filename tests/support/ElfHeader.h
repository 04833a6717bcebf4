// The header of a small little-endian x86-64 ELF64 file that tests and the
// version-resource fuzzer build by hand.
#pragma once

#include <cstdint>
#include <cstring>
#include <elf.h>

// The file header whose section header table stands at SectionTable with
// Count entries, the section names in entry NamesIndex.
inline Elf64_Ehdr ElfHeader64(uint64_t SectionTable, uint16_t Count, uint16_t NamesIndex) {
  Elf64_Ehdr Header{};
  std::memcpy(Header.e_ident, ELFMAG, SELFMAG);
  Header.e_ident[EI_CLASS] = ELFCLASS64;
  Header.e_ident[EI_DATA] = ELFDATA2LSB;
  Header.e_ident[EI_VERSION] = EV_CURRENT;
  Header.e_type = ET_EXEC;
  Header.e_machine = EM_X86_64;
  Header.e_version = EV_CURRENT;
  Header.e_ehsize = sizeof(Elf64_Ehdr);
  Header.e_shoff = SectionTable;
  Header.e_shentsize = sizeof(Elf64_Shdr);
  Header.e_shnum = Count;
  Header.e_shstrndx = NamesIndex;
  return Header;
}
