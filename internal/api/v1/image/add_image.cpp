#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "internal/api/v1/image/image.h"
#include "internal/dto/common.h"
#include "internal/helpers/random.h"
#include "internal/helpers/stamp.h"
#include "internal/helpers/text.h"
#include "internal/interfaces/photos.h"
#include "internal/interfaces/repositories.h"
#include "internal/interfaces/service_provider.h"
#include "internal/server/multipart.h"

namespace quorvalent::api::v1::image {

namespace {

constexpr std::size_t kRandomPartLength = 10;
// One request may not make the server write thousands of files and rows.
constexpr std::size_t kMaxFilesPerUpload = 100;
// The extension becomes the end of the stored name: a few letters or digits after the dot, so
// that it stays a short, plain file name (a long one fails on disk, a line break forges log lines).
constexpr std::size_t kMaxExtensionLength = 16;

// The first value of an integer form field; 0 when the form lacks it.
Result<std::int64_t> FormInt(const server::MultipartForm& form, std::string_view field) {
    auto text = form.Value(field);
    if (!text) return 0;
    auto v = helpers::ParseInt(*text);
    if (!v) return HttpFail(400, helpers::ParseIntReason(*text, v.error()));
    return *v;
}

// From the last "." of the name to its end, case kept; empty without a dot.
std::string_view Extension(std::string_view filename) {
    auto dot = filename.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : filename.substr(dot);
}

bool IsPlainExtension(std::string_view ext) {
    if (ext.empty()) return true;
    ext.remove_prefix(1);  // the dot
    return ext.size() <= kMaxExtensionLength && std::all_of(ext.begin(), ext.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
}

// The files written for one upload. Until the rows are about to be committed, leaving the
// request in any way (an error answer, or the request being abandoned) removes them again, so
// that a failed upload leaves nothing on disk.
class UploadedFiles {
public:
    explicit UploadedFiles(const interfaces::FileRepository& repo) : repo_(repo) {}
    UploadedFiles(const UploadedFiles&) = delete;
    UploadedFiles& operator=(const UploadedFiles&) = delete;
    ~UploadedFiles() {
        if (!kept_) Remove();
    }

    void Add(std::string name) { names_.push_back(std::move(name)); }
    const std::vector<std::string>& Names() const { return names_; }
    bool Contains(const std::string& name) const {
        return std::find(names_.begin(), names_.end(), name) != names_.end();
    }
    // Once the commit has been sent its outcome may be unknown: a row must not lose its file.
    void Keep() { kept_ = true; }
    // The error being answered is the one that matters; a failed removal only leaves clutter.
    void Remove() {
        for (const auto& n : names_) (void)repo_.Delete(n);
        names_.clear();
    }

private:
    const interfaces::FileRepository& repo_;
    std::vector<std::string> names_;
    bool kept_ = false;
};

}  // namespace

server::Handler AddImageHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        auto form = server::ParseMultipartForm(ctx.req);
        if (!form) co_return Fail(form.error());
        auto placeID = FormInt(*form, "place_id");
        if (!placeID) co_return Fail(placeID.error());
        auto thingID = FormInt(*form, "thing_id");
        if (!thingID) co_return Fail(thingID.error());

        // Everything that can refuse the upload is checked before the first file is written.
        const auto parts = form->Files("files");
        if ((*placeID == 0 && *thingID == 0) || parts.empty()) co_return HttpFail(400);
        if (parts.size() > kMaxFilesPerUpload)
            co_return HttpFail(400, "at most " + std::to_string(kMaxFilesPerUpload) + " files per upload");
        for (const auto* part : parts) {
            if (part->content.empty())
                co_return HttpFail(400, "file " + helpers::QuoteText(part->filename) + " is empty");
            if (!IsPlainExtension(Extension(part->filename)))
                co_return HttpFail(400, "file " + helpers::QuoteText(part->filename) +
                                            ": the extension must be at most " + std::to_string(kMaxExtensionLength) +
                                            " letters or digits");
        }

        // Each photo's smaller copies are made on the CPU pool, and a file that is no photo
        // refuses the whole upload before anything is written.
        const auto& photos = sp.GetPhotoService();
        std::vector<interfaces::Photos::Copies> copies(parts.size());
        for (std::size_t i = 0; i < parts.size(); ++i) {
            std::expected<interfaces::Photos::Copies, interfaces::Photos::Failure> made;
            co_await photos.RunOnCpuPool([&] { made = photos.MakeCopies(parts[i]->content); });
            if (!made) {
                if (made.error().notAPhoto)
                    co_return HttpFail(400,
                                       "file " + helpers::QuoteText(parts[i]->filename) + ": " + made.error().message);
                co_return Fail(Error::Plain("photo copies of " + helpers::QuoteText(parts[i]->filename) + ": " +
                                            made.error().message));
            }
            copies[i] = std::move(*made);
        }

        const auto& fileRepo = sp.GetFileRepository();
        UploadedFiles saved(fileRepo);
        const std::string stamp = helpers::UploadStamp();
        for (std::size_t i = 0; i < parts.size(); ++i) {
            std::string name;
            do {
                name = "/files/" + stamp + "_" + helpers::GenerateRandomString(kRandomPartLength) +
                       std::string(Extension(parts[i]->filename));
            } while (saved.Contains(name));
            // Listed before the write so that a partly written file is removed as well (with
            // its copies).
            saved.Add(name);
            if (auto st = fileRepo.Save(parts[i]->content, name); !st) co_return st;
            for (std::size_t s = 0; s < interfaces::Photos::kSizes.size(); ++s)
                if (auto st = fileRepo.Save(copies[i].webp[s],
                                            interfaces::Photos::CopyStoredName(name, interfaces::Photos::kSizes[s]));
                    !st)
                    co_return st;
        }

        // A positive thing id wins; otherwise the place is the owner, whatever its id.
        const bool forThing = *thingID > 0;
        const interfaces::TxRepository& txRepo =
            forThing ? static_cast<const interfaces::TxRepository&>(sp.GetThingImageRepository())
                     : static_cast<const interfaces::TxRepository&>(sp.GetPlaceImageRepository());
        auto tx = co_await txRepo.BeginTx(interfaces::IsolationLevel::ReadCommitted);
        if (!tx) co_return Fail(tx.error());
        for (const auto& name : saved.Names()) {
            Status st;
            if (forThing) {
                const models::AddThingImageRequest row{.ThingID = *thingID, .Image = name};
                st = co_await sp.GetThingImageRepository().Add(row, tx->get());
            } else {
                const models::AddPlaceImageRequest row{.PlaceID = *placeID, .Image = name};
                st = co_await sp.GetPlaceImageRepository().Add(row, tx->get());
            }
            // The uncommitted transaction is rolled back when it is dropped.
            if (!st)
                co_return Fail(MissingReference(std::move(st.error()), forThing ? "thing" : "place",
                                                forThing ? *thingID : *placeID));
        }
        saved.Keep();
        if (auto st = co_await txRepo.CommitTx(tx->get()); !st) {
            saved.Remove();
            co_return st;
        }
        ctx.Json(dto::EmptyResponse{});
        co_return Status{};
    };
}

}  // namespace quorvalent::api::v1::image
