// The --json layer: the current command's object, printed as one line.
#include "json_out.h"

#include <cstdio>
#include <string>

namespace vxtb {
namespace {

Json *current = nullptr;

}  // namespace

Json *JsonObject() { return current; }

// Ownership does not move. The caller must put the returned object back before the JsonScope ends,
// because the destructor prints and deletes whatever is current.
Json *JsonRedirect(Json *object) {
    Json *was = current;
    current = object;
    return was;
}

JsonScope::JsonScope(bool on, const Command &command) : on_(on) {
    if (!on_) return;
    current = new Json(Json::object());
    (*current)["command"] = command.name;
}

JsonScope::~JsonScope() {
    if (!on_) return;
    (*current)["exit"] = exit_;
    // The replace handler swaps invalid UTF-8 for a substitute character; the default one throws,
    // which in a destructor would end the program.
    const std::string text = current->dump(-1, ' ', false, Json::error_handler_t::replace);
    delete current;
    current = nullptr;
    printf("%s\n", text.c_str());
    FlushStdout();
}

void JsonScope::Discard() {
    if (!on_) return;
    delete current;
    current = nullptr;
    // Keeps the destructor from using the deleted object.
    on_ = false;
}

void JsonError(const std::string &text) {
    // The first push turns a null value into an array, so "errors" appears only after an error.
    if (current != nullptr) (*current)["errors"].push_back(text);
}

Json TrafficJson(const std::vector<TrafficLine> &lines) {
    Json out = {{"i2c", Json::array()}, {"commits", Json::array()}};
    for (const TrafficLine &l : lines) out[l.key[0] == 'i' ? "i2c" : "commits"].push_back(l.text);
    return out;
}

Json RectJson(const RECT &r) {
    return Json::array({static_cast<int32_t>(r.left), static_cast<int32_t>(r.top), static_cast<int32_t>(r.right),
                        static_cast<int32_t>(r.bottom)});
}

}  // namespace vxtb
