// Whether a file may be trusted as its owner left it: a library that will run inside this
// process, or the registry that says which library to run. A file that any user may change, or
// that sits in a folder where any user may replace it, could be anyone's code; such a file is
// refused, with the path and the fix, as a secure shell refuses a key file others can write.
//
// "Any user may write" means the permission bit for others. A folder that others may write
// but that is sticky and owned by root (as /tmp is) is trusted: there only a file's owner may
// replace it.
#ifndef AUTOMATION_REGISTRY_FILE_TRUST_H_
#define AUTOMATION_REGISTRY_FILE_TRUST_H_

#include <string>

namespace automation {

// "" when neither `path` (links followed) nor any folder above it may be written by any user;
// else which one may, and the command that fixes it ("the folder "/srv/x" can be written by
// any user (fix: chmod o-w /srv/x)"). A path that does not exist yet is judged by the folders
// above it. Both the folders named and those a link leads to are checked.
std::string WhoElseMayWrite(const std::string& path);

}  // namespace automation

#endif  // AUTOMATION_REGISTRY_FILE_TRUST_H_
