// vxtb --json: each command prints one JSON object, a line, instead of its
// text. The object is filled while the command runs and printed when it
// ends, with the command's name and exit status.
#ifndef VXTB_JSON_OUT_H
#define VXTB_JSON_OUT_H

#include <nlohmann/json.hpp>

#include "options.h"
#include "traffic.h"

namespace vxtb {

using Json = nlohmann::ordered_json;

// The object of the command now running with --json; nullptr without
// --json, when the command prints text.
Json *JsonObject();

// Brackets one command: with on, makes its object the current one and
// prints it at the end ("command" first, "exit" last, errors in "errors").
class JsonScope {
public:
    JsonScope(bool on, const Command &command);
    ~JsonScope();
    void SetExit(int status) { exit_ = status; }
    // Drops the object unprinted.
    void Discard();

private:
    bool on_;
    int exit_ = 0;
};

// Makes object the current one (nullptr: none) and returns the one that
// was: a command made of others (info) gives each its own object.
Json *JsonRedirect(Json *object);

// Notes an error message of the running command (Fail does this).
void JsonError(const std::string &text);

// A call's traffic as JSON: {"i2c": [...], "commits": [...]}, each its text.
Json TrafficJson(const std::vector<TrafficLine> &lines);

// [left, top, right, bottom].
Json RectJson(const RECT &r);

}  // namespace vxtb

#endif
