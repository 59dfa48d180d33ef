#include "shapes/marks.h"

namespace vesk::infer::marks {

std::string FieldMark::written() const {
    std::string out = "{";
    if (type) {
        out += '[';
        out += *type;
        out += ']';
    }
    out += name;
    if (starred) out += '*';
    if (accessor) {
        out += ':';
        out += *accessor;
    }
    out += '}';
    return out;
}

}  // namespace vesk::infer::marks
