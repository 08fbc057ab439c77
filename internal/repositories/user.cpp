#include "internal/repositories/user.h"

#include "internal/repositories/scan.h"

namespace quorvalent::repositories {

interfaces::Async<models::User> userRepository::Get(const std::string& username) const {
    return QueryOne<models::User>(
        *db,
        "SELECT id, username, password, created_at, updated_at, credential_version FROM \"user\" WHERE username = $1",
        {db::Text(username)}, ScanUser);
}

interfaces::Async<models::User> userRepository::GetByID(std::int64_t id) const {
    return QueryOne<models::User>(
        *db, "SELECT id, username, password, created_at, updated_at, credential_version FROM \"user\" WHERE id = $1",
        {db::Int(id)}, ScanUser);
}

interfaces::Async<std::int64_t> userRepository::Add(const std::string& username,
                                                    const std::string& passwordHash) const {
    return InsertReturningId(*db, "INSERT INTO \"user\" (username,password) VALUES ($1,$2) RETURNING id",
                             {db::Text(username), db::Text(passwordHash)}, nullptr);
}

interfaces::AsyncStatus userRepository::Update(const models::UpdateUserRequest& req) const {
    // updated_at always, then the name and the hash when given, then the id; numbered in that order.
    // A new name or password raises the credential version, which refuses every earlier token.
    const char* sql;
    db::Params params{db::Text(db::kNow)};
    if (req.Username && req.Password) {
        sql =
            "UPDATE \"user\" SET updated_at = $1, username = $2, password = $3, "
            "credential_version = credential_version + 1 WHERE id = $4";
        params.push_back(db::Text(*req.Username));
        params.push_back(db::Text(*req.Password));
    } else if (req.Username) {
        sql =
            "UPDATE \"user\" SET updated_at = $1, username = $2, credential_version = credential_version + 1 "
            "WHERE id = $3";
        params.push_back(db::Text(*req.Username));
    } else if (req.Password) {
        sql =
            "UPDATE \"user\" SET updated_at = $1, password = $2, credential_version = credential_version + 1 "
            "WHERE id = $3";
        params.push_back(db::Text(*req.Password));
    } else {
        sql = "UPDATE \"user\" SET updated_at = $1 WHERE id = $2";
    }
    params.push_back(db::Int(req.ID));
    return ExecAny(*db, sql, std::move(params), nullptr);
}

}  // namespace quorvalent::repositories
