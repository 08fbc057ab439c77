/*
 * Serves the update of a tag by handing UpdateRow the tag repository, the tagId from the path and
 * two mappers, one for the record and one for the answer.
 */
#include "internal/api/v1/answer.h"
#include "internal/api/v1/tag/tag.h"
#include "internal/interfaces/repositories.h"
#include "internal/interfaces/service_provider.h"
#include "internal/mappers/tag.h"

namespace quorvalent::api::v1::tag {

server::Handler UpdateTagHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) {
        return UpdateRow(ctx, sp.GetTagRepository(), ctx.IntParam("tagId"), &mappers::ToUpdateTagRecord,
                         &mappers::ConvertToTagResponseDTO);
    };
}

}  // namespace quorvalent::api::v1::tag
