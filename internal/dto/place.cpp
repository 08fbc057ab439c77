#include "internal/dto/place.h"

#include "internal/core/json.h"

namespace quorvalent::dto {

void PlaceTreeResponse::AppendJson(std::string& out) const {
    out += "{\"places\":";
    if (Top.empty()) {
        out += "null}";
        return;
    }
    // Depth first with a stack of open lists: each frame is a list of places being written and
    // the position of the next one in it.
    struct Frame {
        const std::vector<std::size_t>* list;
        std::size_t next;
    };
    std::vector<Frame> stack{{&Top, 0}};
    out.push_back('[');
    while (!stack.empty()) {
        auto& f = stack.back();
        if (f.next == f.list->size()) {
            out += "]";
            stack.pop_back();
            if (!stack.empty()) out.push_back('}');  // closes the place whose nested list ended
            continue;
        }
        if (f.next > 0) out.push_back(',');
        const Node& n = Nodes[(*f.list)[f.next++]];
        out += "{\"place\":";
        json::Append(out, n.Place);
        out += ",\"nested\":";
        if (n.Nested.empty()) {
            out += "null}";
        } else {
            out.push_back('[');
            stack.push_back({&n.Nested, 0});  // f is not used after this: the push may move it
        }
    }
    out.push_back('}');
}

}  // namespace quorvalent::dto
