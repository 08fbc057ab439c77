#include "internal/api/v1/answer.h"
#include "internal/api/v1/tag/tag.h"
#include "internal/interfaces/repositories.h"
#include "internal/interfaces/service_provider.h"
#include "internal/mappers/tag.h"

namespace quorvalent::api::v1::tag {

server::Handler AddTagHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) {
        return AddRow(ctx, sp.GetTagRepository(), &mappers::ToAddTagRecord, &mappers::ConvertToTagResponseDTO);
    };
}

}  // namespace quorvalent::api::v1::tag
