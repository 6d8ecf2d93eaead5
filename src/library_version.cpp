// The library's version as an ELF note (owner "Pellacor", type 1), whose text is
// "PELLACOR-VERSION " and the version: the Java loader reads it from an installed library's file
// to tell a library and a pellacor.jar of different versions apart, and `readelf -n` shows it. It
// is data only, with no symbol: the library exports nothing for it.
//
// Written in assembly, as a compiler may align a C++ object of this size past the four bytes a
// note's fields need. "R" keeps the unreferenced section through --gc-sections; a note section
// lies near the start of the file, where the loader's scan finds it at once.
#ifndef PELLACOR_VERSION
#error "the build defines PELLACOR_VERSION"
#endif

asm(".pushsection .note.pellacor, \"aR\"\n"
    ".balign 4\n"
    ".long 2f - 1f\n"  // the owner's size, with its NUL
    ".long 4f - 3f\n"  // the text's size, with its NUL
    ".long 1\n"
    "1: .asciz \"Pellacor\"\n"
    "2: .balign 4\n"
    "3: .asciz \"PELLACOR-VERSION " PELLACOR_VERSION
    "\"\n"
    "4:\n"
    ".balign 4\n"
    ".popsection\n");
