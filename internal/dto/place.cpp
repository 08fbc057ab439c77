#include "internal/dto/place.h"

#include "internal/core/json.h"

namespace quorvalent::dto {

namespace {

// What PlaceResponse's field declarations write, written here from the unformatted place.
void AppendPlace(std::string& out, const PlaceTreeResponse::Place& p) {
    out += "{\"id\":";
    json::AppendInt(out, p.ID);
    out += ",\"parent_id\":";
    if (p.ParentID) json::AppendInt(out, *p.ParentID);
    else out += "null";
    out += ",\"title\":";
    json::AppendString(out, p.Title);
    out += ",\"created_at\":\"";  // a time's text needs no escape
    AppendTime(out, p.CreatedAt);
    out += "\",\"updated_at\":\"";
    AppendTime(out, p.UpdatedAt);
    out += "\"}";
}

}  // namespace

void PlaceTreeResponse::AppendJson(std::string& out) const {
    const std::size_t n = Places.size();
    const std::size_t top = First.empty() ? 0 : First[n];
    out += "{\"places\":";
    if (top == Nested.size()) {
        out += "null}";
        return;
    }
    // Grown once: the answer of a large household is megabytes, and copying it over and over as it
    // doubles costs more than writing it. About 160 bytes a place besides the title.
    std::size_t titles = 0;
    for (const auto& p : Places) titles += p.Title.size();
    out.reserve(out.size() + titles + n * 160 + 16);
    // Depth first with a stack of open lists: each frame is a range of Nested being written.
    struct Frame {
        std::size_t begin, next, end;
    };
    std::vector<Frame> stack{{top, top, Nested.size()}};
    out.push_back('[');
    while (!stack.empty()) {
        auto& f = stack.back();
        if (f.next == f.end) {
            out.push_back(']');
            stack.pop_back();
            if (!stack.empty()) out.push_back('}');  // closes the place whose nested list ended
            continue;
        }
        if (f.next > f.begin) out.push_back(',');
        const std::uint32_t i = Nested[f.next++];
        out += "{\"place\":";
        AppendPlace(out, Places[i]);
        out += ",\"nested\":";
        if (First[i] == First[i + 1]) {
            out += "null}";
        } else {
            out.push_back('[');
            stack.push_back({First[i], First[i], First[i + 1]});  // f is not used after this: the push may move it
        }
    }
    out.push_back('}');
}

}  // namespace quorvalent::dto
