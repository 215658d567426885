// IBConversionQueue as scripts see it: jobs are added with their options,
// run on worker threads once started, and come back one at a time as
// dictionaries, in the order they end.
#include "platform/classes/ib_conversion_queue.h"

#include <memory>

#include "platform/file_manager.h"
#include "platform/image_conversion.h"
#include "platform/job_queue.h"

namespace platform {

namespace {

namespace conversion = image_conversion;

// A path argument: the text the result answers, and its bytes for the work.
struct JobPath {
    // Goes back to the script in the result dictionary; the conversion works from `bytes` alone.
    Object text;
    std::string bytes;
};

// One conversion together with what its result must show. run() touches only conversion_ and ok_,
// leaving the script objects alone while a worker is busy. result() reads what run() wrote, so it
// is meant for a job that has ended.
class ConversionJob : public job_queue::Job {
public:
    ConversionJob(JobPath source, JobPath destination, conversion::Options options)
        : source_(std::move(source.text)), destination_(std::move(destination.text)),
          conversion_(std::move(source.bytes), std::move(destination.bytes), options) {}

    std::uint64_t estimated_memory() override { return conversion_.estimated_memory(); }
    void run() override { ok_ = conversion_.run(); }

    Object result() const {
        auto d = std::make_shared<DictionaryValue>();
        d->set(Object::text(std::string_view("source")), source_);
        d->set(Object::text(std::string_view("destination")), destination_);
        d->set(Object::text(std::string_view("status")), Object::text(std::string_view(ok_ ? "OK" : "Failed")));
        // The "error" key exists only for a failed job, so a script can test for its presence.
        if (!ok_) d->set(Object::text(std::string_view("error")), Object::text(std::string_view(conversion_.error())));
        return Object(d);
    }

private:
    Object source_, destination_;
    conversion::Conversion conversion_;
    // Starts as false, so a job whose run() never completed reports "Failed".
    bool ok_ = false;
};

// Never returns, and the callers depend on that: they use a pointer or optional straight after the
// check that calls this.
[[noreturn]] void bad_option(const std::string& what) {
    throw Exception(kInvalidArgumentException, "addSource:destination:options: " + what);
}

JobPath path_argument(const Object& o, const char* what) {
    std::string bytes = require_path_bytes(o, "addSource:destination:options:");
    if (bytes.empty()) bad_option(std::string(what) + " must be a path");
    // The result answers an immutable text: a mutable one is copied, as it
    // may change meanwhile.
    return {o.is(Kind::Text) ? o : Object::text(*o.text_value()), std::move(bytes)};
}

Object option(const DictionaryValue& options, const char* key) {
    return options.find(Object::text(std::string_view(key)));
}

// A missing option gives nullopt and leaves the default in place; one that is present but not a
// whole number throws. `key` serves only for the message.
std::optional<std::int64_t> whole_number(const Object& o, const char* key) {
    if (!o) return std::nullopt;
    std::int64_t n = 0;
    const auto* number = o.as<NumberValue>();
    if (!number || !number->as_int64(n)) bad_option(std::string(key) + " must be a whole number");
    return n;
}

// Builds the options from a script's table, throwing at the first one that does not fit. Only the
// format is required. A quality of 7 gives 0.7, while 0 or 12 is no error and leaves the
// compression factor as Options sets it.
conversion::Options options_from(const Object& o) {
    const auto* options = o.as<DictionaryValue>();
    if (!options) bad_option("the options must be a table");
    conversion::Options out;
    const Object format = option(*options, "format");
    const Text* word = format.text_value();
    const auto named = word ? conversion::format_named(utf8_from_text(*word)) : std::nullopt;
    if (!named) bad_option("format must be one of pdf, png, tiff, bmp, gif, jpeg, jp2");
    out.format = *named;
    // The quality popup's items 1 to 8 are tenths; anything else is 0.9, as
    // for the single-image JPEG writer.
    if (const auto q = whole_number(option(*options, "quality"), "quality"); q && *q >= 1 && *q <= 8)
        out.compression_factor = float(*q) / 10.0f;
    if (const auto size = whole_number(option(*options, "maxSize"), "maxSize")) {
        // Checked while still 64 bits wide, so the cast to int below cannot lose anything. Both 0
        // and 10000000 are accepted.
        if (*size < 0 || *size > 10000000) bad_option("maxSize must be 0 or a number of pixels");
        out.max_size = int(*size);
    }
    if (const Object keep = option(*options, "keepMetadata")) {
        const auto* flag = keep.as<NumberValue>();
        if (!flag) bad_option("keepMetadata must be a boolean");
        // Any number other than zero turns it on.
        out.keep_metadata = flag->as_double() != 0;
    }
    return out;
}

// The script object that owns one JobQueue. Arguments are checked and converted when a job is
// added, so a mistake is raised in the script's own call and not later on a worker.
class ConversionQueue : public Instance {
public:
    using Instance::Instance;

    void add_source(const Object& source, const Object& destination, const Object& options) {
        JobPath from = path_argument(source, "the source");
        JobPath to = path_argument(destination, "the destination");
        // What a killed run left there goes before this one adds its own.
        file_manager::remove_stale_temporaries(SystemPath::from_bytes(to.bytes).parent());
        // options_from() runs before add() is called, so a bad option throws and leaves the queue
        // as it was. The paths are moved here, which is why the destination's folder is worked out
        // above.
        queue_.add(std::make_unique<ConversionJob>(std::move(from), std::move(to), options_from(options)));
    }
    void start() { queue_.start(); }
    // Answers an empty object when the queue hands back no job. A conversion that failed is still
    // a result, with its status and error, so failures have to be read from the dictionary.
    Object next_result() {
        auto job = queue_.next_finished();
        if (!job) return {};
        // The cast holds because add_source() is the one place that fills this queue, and it adds
        // only ConversionJob.
        return static_cast<const ConversionJob&>(*job).result();
    }
    void cancel() { queue_.cancel(); }
    Object count() { return Object::integer(std::int64_t(queue_.count())); }

private:
    job_queue::JobQueue queue_;
};

}  // namespace

void register_conversion_queue_class(Runtime& rt) {
    Class& c = rt.define_class("IBConversionQueue");
    // Each allocated object has its own queue, so starting or cancelling one does not touch
    // another's jobs.
    c.allocate = [](const Class& cls) { return Object(std::make_shared<ConversionQueue>(cls)); };
    // Each colon in the name stands for one argument, so the three here match the parameters of
    // add_source(). The error messages above spell out the same name and should change along with
    // it.
    c.add(instance_op("addSource:destination:options:", &ConversionQueue::add_source));
    c.add(instance_op("start", &ConversionQueue::start));
    c.add(instance_op("nextResult", &ConversionQueue::next_result));
    c.add(instance_op("cancel", &ConversionQueue::cancel));
    c.add(instance_op("count", &ConversionQueue::count));
}

}  // namespace platform
