// What the system's dynamic loader says when a module does not load: the
// library it needs and cannot find, for a message that names it.
#pragma once

#include <string>

namespace fxhost {

// From a Linux loader's message for a module that did not load, the
// library it needs and cannot find ("libfoo.so.1: cannot open shared object
// file: No such file or directory" from glibc, "Error loading shared library
// libfoo.so.1: No such file or directory (needed by ...)" from musl); empty
// for other failures.
std::string MissingLibraryOf(const std::string& loader_message);

}  // namespace fxhost
