#pragma once
// The script bridge: Lua 5.4 scripts reach every class of the runtime by its
// name and call its operations by selector, with "_" standing for ":".
#include <string>
#include <vector>

#include "platform/objects.h"

struct lua_State;

namespace platform {

class ScriptBridge {
public:
    // The one bridge of the process, made on first use.
    static ScriptBridge& shared();
    ~ScriptBridge();

    lua_State* state() const { return L_; }

    // Runs a script file in the shared state. False with a message when it
    // could not be loaded or raised an error.
    bool run_file(const std::string& path, const std::vector<std::string>& args, std::string& error);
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

    ScriptBridge(const ScriptBridge&) = delete;
    ScriptBridge& operator=(const ScriptBridge&) = delete;

private:
    ScriptBridge();
    lua_State* L_;
};

// Selector for a Lua key: each "_" is one ":".
std::string selector_from_key(std::string_view key);

}  // namespace platform
