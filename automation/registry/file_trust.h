// Whether a file may be trusted as its owner left it: a library that will run inside this
// process, or the registry that says which library to run. A file that another user may change,
// or that sits in a folder where another user may replace it, could be anyone's code; such a
// file is refused, with the path and the fix, as a secure shell refuses a key file others can
// write.
//
// The rule, for the file and every folder above it (those named, and those any link leads to):
// each belongs to root or to the user this process runs as (its effective user), and none can
// be written by its group or by any user. Two exceptions: a folder of root's that is sticky (the
// shared temporary folder) may be written by all, since there only an entry's owner may replace
// it and its entries are judged by the same rule; and the group may write where the group is the
// user's own private group (named as the user, no other member), as a umask of 002 leaves files.
// A link is followed only when it belongs to root or to the user: another's link could point
// anywhere, whatever the folder it lies in.
#ifndef AUTOMATION_REGISTRY_FILE_TRUST_H_
#define AUTOMATION_REGISTRY_FILE_TRUST_H_

#include <string>

namespace automation {

// "" when `path` and every folder above it keep to the rule above; else the first that does not,
// why, and the command that fixes it ("the folder "/srv/x" can be written by any user (fix:
// chmod o-w /srv/x)", "the file "/srv/x/registry.txt" belongs to user 65534 (nobody), ... (fix:
// chown root /srv/x/registry.txt)"). A path that does not exist yet is judged by the folders
// above it; a relative path from the working folder.
std::string WhoElseMayWrite(const std::string& path);

}  // namespace automation

#endif  // AUTOMATION_REGISTRY_FILE_TRUST_H_
