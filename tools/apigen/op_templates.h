// Operation templates: a YAML-to-YAML pre-pass over one operation description
// file, run before the operation loader reads its `operations`.
//
// Where many operations share one shape (the same methods, paths and
// parameters per cloud type, say), a file states the shape once as a template
// and lists one expansion per use:
//
//   templates:
//     cloud_config:
//       args:                          the template's arguments; `~` marks one
//         stem: ~                      that every expansion must give, any other
//         extra_params: []             value is the default
//       operations:                    plain operation entries (see operations.cc)
//         - name: V1CloudConfigs$(stem)Get
//           id: v1CloudConfigs$(stem)Get
//           params:
//             - $(extra_params)        a list argument spliced into a list
//             - {wire: configUid, in: path}
//           ...
//   expand:
//     - {template: cloud_config, stem: Aws}
//
// In every scalar of a template entry, `$(name)` is replaced by the text of
// the argument; a scalar that is exactly `$(name)` takes the argument's whole
// value (a list or a map), and as an item of a list a list argument is spliced
// into the holding list. An unknown argument, a missing required one or a
// `$(name)` the template does not declare is an error.
//
// The expanded entries are appended to the file's `operations`; `templates`
// and `expand` are removed. Every expanded operation keeps its own name and
// ID, and each is checked on its own: the name must be the ID with its first
// letter in upper case and the word "Uid" (followed by an upper-case letter or
// by the end) written "UID".
#pragma once

#include <string>

namespace YAML {
class Node;
}

namespace apigen {

// Expands the templates of one description file in place; returns an error
// text (empty when the file is sound).
std::string ExpandOpTemplates(YAML::Node& root);

// The operation name that an operation ID gives.
std::string OperationNameFromId(const std::string& id);

}  // namespace apigen
