#include "internal/repositories/tag.h"

#include "internal/repositories/scan.h"

namespace quorvalent::repositories {

interfaces::Async<std::vector<models::Tag>> tagRepository::GetAll() const {
    return QueryList<models::Tag>(*db, "SELECT id, title, style, created_at, updated_at FROM tag", {}, ScanTag);
}

interfaces::Async<std::vector<models::Tag>> tagRepository::GetByThingID(std::int64_t thingID) const {
    return QueryList<models::Tag>(
        *db,
        "SELECT t.id, t.title, t.style, t.created_at, t.updated_at FROM tag t JOIN thing_tag tt "
        "ON tt.tag_id = t.id WHERE tt.thing_id = $1",
        {db::Int(thingID)}, ScanTag);
}

interfaces::Async<models::Tag> tagRepository::Get(std::int64_t id) const {
    return QueryOne<models::Tag>(*db, "SELECT id, title, style, created_at, updated_at FROM tag WHERE id = $1",
                                 {db::Int(id)}, ScanTag);
}

interfaces::Async<std::int64_t> tagRepository::Add(const models::AddTagRequest& req, db::Tx* tx) const {
    return InsertReturningId(*db, "INSERT INTO tag (title,style) VALUES ($1,$2) RETURNING id",
                             {db::Text(req.Title), db::Text(req.Style)}, tx);
}

interfaces::AsyncStatus tagRepository::Update(const models::UpdateTagRequest& req, db::Tx* tx) const {
    return ExecOne(*db, "UPDATE tag SET title = $1, style = $2, updated_at = $3 WHERE id = $4",
                   {db::Text(req.Title), db::Text(req.Style), db::Text(db::kNow), db::Int(req.ID)}, tx);
}

interfaces::AsyncStatus tagRepository::Delete(std::int64_t id, db::Tx* tx) const {
    return ExecAny(*db, "DELETE FROM tag WHERE id = $1", {db::Int(id)}, tx);
}

}  // namespace quorvalent::repositories
