#pragma once
// The script bridge: Lua 5.4 scripts reach every class of the runtime by its
// name and call its operations by selector, with "_" standing for ":".
#include <string>
#include <vector>

#include "platform/objects.h"

struct lua_State;

namespace platform {

// A script object handed to an operation argument of kind Target. It keeps
// the Lua table alive through a registry reference until it is destroyed;
// pushed back to a script, it is that same table.
class ScriptObjectValue : public Value {
public:
    ScriptObjectValue(lua_State* L, int reference, std::string class_name, Text description)
        : L_(L), reference_(reference), class_name_(std::move(class_name)), description_(std::move(description)) {}
    ~ScriptObjectValue() override;
    Kind kind() const override { return Kind::Native; }
    std::string class_name() const override { return class_name_; }
    Text description() const override { return description_; }
    int reference() const { return reference_; }

    ScriptObjectValue(const ScriptObjectValue&) = delete;
    ScriptObjectValue& operator=(const ScriptObjectValue&) = delete;

private:
    lua_State* L_;
    int reference_;
    std::string class_name_;
    Text description_;
};

class ScriptBridge {
public:
    // The one bridge of the process, made on first use.
    static ScriptBridge& shared();
    ~ScriptBridge();

    lua_State* state() const { return L_; }

    // Runs a script file in the shared state. False with a message when it
    // could not be loaded or raised an error.
    bool run_file(const std::string& path, const std::vector<std::string>& args, std::string& error);
    // `require` looks in `folder` and nowhere else: no C modules.
    void set_module_folder(const std::string& folder);
    // Sets the global `arg` table the way the stand-alone interpreter does.
    void set_arg_table(const std::vector<std::string>& argv, int script_index);

    // Whether a script defined a class of this name.
    bool has_script_class(const std::string& name) const;
    // Makes an instance of a script class and keeps it alive for the process;
    // false when there is no such class or its initialiser raised.
    bool make_script_instance(const std::string& class_name, int& handle, std::string& error);
    // Calls handler `selector` (colons as in the selector) of a kept instance
    // with `args`, if the instance has it. False with a message when it raised.
    bool call_handler(int handle, const std::string& selector, const std::vector<Object>& args, bool& had_handler,
                      std::string& error);

    // Calls handler `selector` of a script target with `args`, pushed as
    // results are. The caller may be the toolkit's event loop, so nothing is
    // raised: a missing handler or an error inside it is reported on stderr
    // (with the traceback) and answers false.
    bool call_target(const ScriptObjectValue& target, const std::string& selector, const std::vector<Object>& args);
    // Sets the target's field `name` to `value`, pushed as results are;
    // false (reported on stderr) when that raised.
    bool set_target_field(const ScriptObjectValue& target, const std::string& name, const Object& value);

    ScriptBridge(const ScriptBridge&) = delete;
    ScriptBridge& operator=(const ScriptBridge&) = delete;

private:
    ScriptBridge();
    lua_State* L_;
};

// Selector for a Lua key: each "_" is one ":".
std::string selector_from_key(std::string_view key);

}  // namespace platform
