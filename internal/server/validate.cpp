#include "internal/server/validate.h"

namespace quorvalent::server::detail {

namespace {

bool HasValue(const FieldSlot& f, void* member) {
    switch (f.slot) {
        case Slot::String:
            return !static_cast<const std::string*>(member)->empty();
        case Slot::Int64:
            return *static_cast<const std::int64_t*>(member) != 0;
        case Slot::OptString:
            return static_cast<const std::optional<std::string>*>(member)->has_value();
        case Slot::OptInt64:
            return static_cast<const std::optional<std::int64_t>*>(member)->has_value();
    }
    return false;
}

}  // namespace

std::vector<FieldError> ValidateRecord(const RecordInfo& info, const void* record) {
    std::vector<FieldError> errors;
    // The accessors only compute member addresses; nothing is written through them here.
    void* rec = const_cast<void*>(record);
    for (std::size_t i = 0; i < info.count; ++i) {
        const FieldSlot& f = info.fields[i];
        if (!(f.flags & fields::Required) || HasValue(f, f.member(rec))) continue;
        std::string path;
        path.reserve(info.typeName.size() + 1 + f.name.size());
        path.append(info.typeName).append(".").append(f.name);
        errors.push_back(FieldError{std::move(path), "required", ""});
    }
    return errors;
}

}  // namespace quorvalent::server::detail
