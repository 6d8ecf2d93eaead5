// The Crypto++ inside libPellacor.so must use the processor's features: if its detection is
// silently off (as when a SIGILL guard it relies on is refused), SHA-1 and AES run in plain C++
// and signing a large message is several times slower, while every result stays right.
//
// Crypto++ is linked into the library with hidden symbols, so nothing can call it; but the
// library's own symbol table (.symtab) says where its feature flags are. This program reads
// those offsets from the file, loads the library as a JVM would, and compares the flags in
// memory with the ones the kernel lists in /proc/cpuinfo. Crypto++ 8.7 detects the features in a
// static initialiser of its cpu.cpp, so they are set once loading returns; the detection-done
// flag is checked as well, so a Crypto++ that detects later fails here instead of comparing
// flags nobody has set yet.
//
// Exits 0 when every flag matches, 1 when one differs or cannot be read, 77 (skipped) on a target
// whose flags this program does not know.
// Usage: cpu_features PATH-TO-libPellacor.so
#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#if !defined(__x86_64__)
int main() {
    std::printf("skipped: the Crypto++ feature flags checked here are its x86-64 ones\n");
    return 77;
}
#else
namespace {

// Crypto++'s x86 flag (mangled name of CryptoPP::g_has...) and the /proc/cpuinfo flag it mirrors.
// RDRAND and RDSEED are left out: the kernel hides them on processors where they are known to be
// broken while CPUID still lists them, and the library draws nothing from them.
struct Feature {
    const char* symbol;
    const char* cpuinfo;
};
constexpr Feature kFeatures[] = {
    {"_ZN8CryptoPP9g_hasSSE2E", "sse2"},        {"_ZN8CryptoPP10g_hasSSSE3E", "ssse3"},
    {"_ZN8CryptoPP10g_hasSSE41E", "sse4_1"},    {"_ZN8CryptoPP10g_hasSSE42E", "sse4_2"},
    {"_ZN8CryptoPP10g_hasMOVBEE", "movbe"},     {"_ZN8CryptoPP10g_hasAESNIE", "aes"},
    {"_ZN8CryptoPP10g_hasCLMULE", "pclmulqdq"}, {"_ZN8CryptoPP8g_hasAVXE", "avx"},
    {"_ZN8CryptoPP9g_hasAVX2E", "avx2"},        {"_ZN8CryptoPP8g_hasADXE", "adx"},
    {"_ZN8CryptoPP8g_hasSHAE", "sha_ni"},
};
constexpr char kDetectionDone[] = "_ZN8CryptoPP18g_x86DetectionDoneE";

// The values (offsets from the load address) of the named symbols in an ELF file's .symtab.
std::map<std::string, std::uint64_t> symbol_offsets(const std::string& path,
                                                    const std::set<std::string>& names) {
    std::ifstream file(path, std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    std::map<std::string, std::uint64_t> found;
    const auto fits = [&](std::uint64_t offset, std::uint64_t size) {
        return offset <= image.size() && size <= image.size() - offset;
    };
    if (!fits(0, sizeof(Elf64_Ehdr))) return found;
    Elf64_Ehdr header;
    std::memcpy(&header, image.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr) ||
        !fits(header.e_shoff, std::uint64_t{header.e_shnum} * sizeof(Elf64_Shdr))) {
        return found;
    }
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    std::memcpy(sections.data(), image.data() + header.e_shoff,
                sections.size() * sizeof(Elf64_Shdr));
    for (const Elf64_Shdr& table : sections) {
        if (table.sh_type != SHT_SYMTAB || table.sh_link >= sections.size()) continue;
        const Elf64_Shdr& strings = sections[table.sh_link];
        if (!fits(table.sh_offset, table.sh_size) || !fits(strings.sh_offset, strings.sh_size)) {
            continue;
        }
        for (std::uint64_t at = 0; at + sizeof(Elf64_Sym) <= table.sh_size;
             at += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, image.data() + table.sh_offset + at, sizeof symbol);
            if (symbol.st_name >= strings.sh_size) continue;
            const char* name = image.data() + strings.sh_offset + symbol.st_name;
            const std::size_t limit = strings.sh_size - symbol.st_name;
            const std::string text(name, strnlen(name, limit));
            if (names.count(text) != 0) found[text] = symbol.st_value;
        }
    }
    return found;
}

// The flags of the first processor in /proc/cpuinfo.
std::set<std::string> cpuinfo_flags() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::set<std::string> flags;
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("flags", 0) != 0) continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        for (std::string flag; words >> flag;) flags.insert(flag);
        break;
    }
    return flags;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PATH-TO-libPellacor.so\n", argv[0]);
        return 2;
    }
    const std::string library = argv[1];
    std::set<std::string> names{kDetectionDone};
    for (const Feature& feature : kFeatures) names.insert(feature.symbol);
    const auto offsets = symbol_offsets(library, names);
    for (const std::string& name : names) {
        if (offsets.count(name) == 0) {
            std::fprintf(stderr,
                         "%s has no symbol %s in .symtab (stripped, or another Crypto++?)\n",
                         library.c_str(), name.c_str());
            return 1;
        }
    }
    const std::set<std::string> cpu = cpuinfo_flags();
    if (cpu.empty()) {
        std::fprintf(stderr, "no flags line in /proc/cpuinfo\n");
        return 1;
    }

    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    link_map* map = nullptr;
    if (handle == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", library.c_str(), dlerror());
        return 1;
    }
    const auto flag = [&](const std::string& name) {
        return *reinterpret_cast<const volatile bool*>(map->l_addr + offsets.at(name));
    };
    if (!flag(kDetectionDone)) {
        std::fprintf(stderr, "Crypto++ in %s has not detected the CPU's features once loaded\n",
                     library.c_str());
        return 1;
    }
    int differ = 0;
    for (const Feature& feature : kFeatures) {
        const bool listed = cpu.count(feature.cpuinfo) != 0;
        const bool used = flag(feature.symbol);
        std::printf("%-10s cpu %-3s Crypto++ %s\n", feature.cpuinfo, listed ? "yes" : "no",
                    used ? "yes" : "no");
        if (listed != used) ++differ;
    }
    if (differ != 0) {
        std::fprintf(stderr, "%d feature(s) differ between /proc/cpuinfo and Crypto++ in %s\n",
                     differ, library.c_str());
        return 1;
    }
    return 0;
}
#endif
