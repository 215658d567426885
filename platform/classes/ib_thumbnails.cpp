// IBThumbnails as scripts see it. Sizes are in pixels: up to 128 the
// cache's normal thumbnails, up to 256 its large ones. Paths are nil when
// the file has no thumbnail to give (not an image, unreadable).
//
//   IBThumbnails.thumbnailPathForFile_size_(path, 128)   -- made now if need be
//   IBThumbnails.currentThumbnailPathForFile_size_(path, 128)  -- only a look-up
//   local t = IBThumbnails.alloc():init()
//   t:setDelegate_(owner)          -- owner:thumbnailsFinished_(results)
//   t:requestFile_size_(path, 128)
//   t:takeFinished() / t:waitForFinished()   -- { {file=, size=, path=}, ... }
#include "platform/classes/ib_thumbnails.h"

#include <atomic>
#include <memory>

#include <glib.h>

#include "platform/application.h"
#include "platform/paths.h"
#include "platform/script_bridge.h"
#include "platform/thumbnails.h"

namespace platform {

namespace {

namespace thumbs = thumbnails;

thumbs::Size size_argument(double pixels, const char* selector) {
    const auto size = pixels == pixels ? thumbs::size_for(long(pixels)) : std::nullopt;
    if (!size) throw Exception(kInvalidArgumentException, std::string(selector) + ": the size is 1 to 256 pixels");
    return *size;
}

std::optional<Text> answer(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    return paths::from_fs(*path);
}

std::optional<Text> thumbnail_path(const SystemPath& file, double pixels) {
    return answer(thumbs::make(std::string(file.bytes()), size_argument(pixels, "thumbnailPathForFile:size:")));
}

std::optional<Text> current_thumbnail_path(const SystemPath& file, double pixels) {
    return answer(thumbs::current(std::string(file.bytes()), size_argument(pixels, "currentThumbnailPathForFile:size:")));
}

Object key(const char* name) { return Object::text(std::string_view(name)); }

Object results_array(std::vector<thumbs::Maker::Result> results) {
    std::vector<Object> items;
    items.reserve(results.size());
    for (auto& r : results) {
        auto d = std::make_shared<DictionaryValue>();
        d->set(key("file"), Object::text(paths::from_fs(r.path)));
        d->set(key("size"), Object::integer(std::int64_t(r.size)));
        if (r.thumbnail) d->set(key("path"), Object::text(paths::from_fs(*r.thumbnail)));
        items.push_back(Object(d));
    }
    return Object(std::make_shared<ArrayValue>(std::move(items)));
}

// What the workers and the main loop share; the main loop's callbacks hold
// it weakly, so an object the script dropped is simply gone.
struct Shared {
    // Held as the window's owner is: a delegate that holds this object
    // lets go of it with setDelegate:(nil).
    Object delegate;
    std::atomic<bool> delivery_due{false};
    std::unique_ptr<thumbs::Maker> maker;
    // The loop runs while a delegate waits for results (main thread only).
    bool holding = false;

    void hold(bool on) {
        if (on == holding) return;
        holding = on;
        if (on) application::hold(); else application::release();
    }
};

gboolean deliver(gpointer data) {
    auto shared = static_cast<std::weak_ptr<Shared>*>(data)->lock();
    if (!shared) return G_SOURCE_REMOVE;
    shared->delivery_due = false;
    const Object delegate = shared->delegate;
    if (!delegate) {
        shared->hold(false);
        return G_SOURCE_REMOVE;  // kept for takeFinished
    }
    auto results = shared->maker->take_finished();
    if (shared->maker->outstanding() == 0) shared->hold(false);
    if (results.empty()) return G_SOURCE_REMOVE;
    // Reports a failing handler itself: nothing unwinds through the loop.
    if (const auto* target = delegate.as<ScriptObjectValue>())
        ScriptBridge::shared().call_target(*target, "thumbnailsFinished:", {results_array(std::move(results))});
    return G_SOURCE_REMOVE;
}

void schedule_delivery(const std::shared_ptr<Shared>& shared) {
    if (shared->delivery_due.exchange(true)) return;
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, deliver, new std::weak_ptr<Shared>(shared),
                    [](gpointer p) { delete static_cast<std::weak_ptr<Shared>*>(p); });
}

class Thumbnails : public Instance {
public:
    explicit Thumbnails(const Class& cls) : Instance(cls), shared_(std::make_shared<Shared>()) {
        std::weak_ptr<Shared> weak = shared_;
        shared_->maker = std::make_unique<thumbs::Maker>(0, [weak] {
            if (auto s = weak.lock()) schedule_delivery(s);
        });
    }
    ~Thumbnails() override {
        // The workers end before what they report to.
        shared_->maker.reset();
        shared_->hold(false);
    }

    void set_delegate(const Target& target) {
        shared_->delegate = target.object;
        const bool waiting = target.object && shared_->maker->outstanding() > 0;
        shared_->hold(waiting);
        if (waiting) schedule_delivery(shared_);
    }
    void request(const SystemPath& file, double pixels) {
        shared_->maker->request(std::string(file.bytes()), size_argument(pixels, "requestFile:size:"));
        if (shared_->delegate) shared_->hold(true);
    }
    Object take_finished() { return results_array(shared_->maker->take_finished()); }
    Object wait_for_finished() { return results_array(shared_->maker->wait_finished()); }
    void cancel() { shared_->maker->cancel(); }
    Object outstanding() { return Object::integer(std::int64_t(shared_->maker->outstanding())); }

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace

void register_thumbnails_class(Runtime& rt) {
    Class& c = rt.define_class("IBThumbnails");
    c.allocate = [](const Class& cls) { return Object(std::make_shared<Thumbnails>(cls)); };
    c.add(class_op("thumbnailPathForFile:size:", &thumbnail_path));
    c.add(class_op("currentThumbnailPathForFile:size:", &current_thumbnail_path));
    c.add(instance_op("setDelegate:", &Thumbnails::set_delegate));
    c.add(instance_op("requestFile:size:", &Thumbnails::request));
    c.add(instance_op("takeFinished", &Thumbnails::take_finished));
    c.add(instance_op("waitForFinished", &Thumbnails::wait_for_finished));
    c.add(instance_op("cancel", &Thumbnails::cancel));
    c.add(instance_op("outstanding", &Thumbnails::outstanding));
}

}  // namespace platform
