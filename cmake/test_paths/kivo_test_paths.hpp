#pragma once
// Where the tests find the tree's files and the programs built beside them. The values live in a
// file generated in the build folder and linked into every test binary, so the tests' own objects
// do not depend on where the tree is checked out, and a compiler cache shared between clones
// serves them. Every test source sees this header (it is included on the compiler's command line).
namespace kivo_test {
extern const char* const source_dir;
extern const char* const binary_dir;

// The absolute path of a file given relative to the tree or to the build folder; the text lives
// as long as the program.
const char* in_source_dir(const char* relative);
const char* in_binary_dir(const char* relative);
}  // namespace kivo_test

// A source that glues the macro to a string literal gets literal values on its own command line.
#ifndef KIVO_SOURCE_DIR
#define KIVO_SOURCE_DIR (::kivo_test::source_dir)
#endif
#ifndef KIVO_BINARY_DIR
#define KIVO_BINARY_DIR (::kivo_test::binary_dir)
#endif
