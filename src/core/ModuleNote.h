#pragma once

// Puts the interface identity a module is built with (64 hexadecimal
// characters, ModuleInterfaces.h) into the module file as an ELF note: an
// allocated note section, which the linker lists in a PT_NOTE segment and
// which stripping keeps. The loader reads it from the file before dlopen
// (core/ModuleLoader), so a module of another interface is refused before
// any of its code, static constructors included, has run.
//
// Note layout: name "Korvan" (7 bytes with its NUL, padded to 8), type
// kModuleInterfaceNoteType, the identity as 64 ASCII bytes.
#define KORVAN_MODULE_INTERFACE_NOTE(identity)                                                     \
    __asm__(".pushsection .note.korvan.interface,\"a\",%note\n"                                    \
            ".balign 4\n"                                                                          \
            ".long 7\n"                                                                            \
            ".long 64\n"                                                                           \
            ".long 0x4b56\n"                                                                       \
            ".asciz \"Korvan\"\n"                                                                  \
            ".balign 4\n"                                                                          \
            ".ascii \"" identity "\"\n"                                                            \
            ".balign 4\n"                                                                          \
            ".popsection\n")

namespace korvan {
inline constexpr unsigned kModuleInterfaceNoteType = 0x4b56;
inline constexpr char kModuleInterfaceNoteName[] = "Korvan";
} // namespace korvan
