#include "platform/foundation_classes.h"

#include <sys/time.h>

#include <fstream>
#include <iterator>

#include "platform/application.h"
#include "platform/image.h"
#include "platform/paths.h"
#include "platform/url.h"

namespace platform {

namespace {

using Args = std::span<const Argument>;
constexpr auto O = ArgKind::Object;
constexpr auto I = ArgKind::Int;

void def(Class& cls, std::string selector, OpKind kind, std::vector<ArgKind> args, Implementation impl,
         ResultKind result = ResultKind::Object) {
    cls.add(Method{std::move(selector), kind, std::move(args), result, std::move(impl)});
}

const Text& text_arg(const Object& o, std::string_view selector) {
    const Text* t = require_text(o, selector);
    if (!t) throw Exception(kInvalidArgumentException, std::string(selector) + ": nil argument");
    return *t;
}

double number_arg(const Object& o, std::string_view selector) {
    if (auto* n = o.as<NumberValue>()) return n->as_double();
    throw Exception(kInvalidArgumentException, std::string(selector) + ": a number is needed");
}

bool read_file(const std::string& path, std::vector<std::uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

class SingletonValue : public Instance {
public:
    using Instance::Instance;
};

void register_texts(Runtime& rt) {
    Class& string = rt.define_class("NSString");
    def(string, "stringWithString:", OpKind::Class, {O}, [](const Object&, Args a) {
        return Object::text(text_arg(a[0].object, "stringWithString:"));
    });
    def(string, "length", OpKind::Instance, {}, [](const Object& self, Args) {
        return Object::integer(std::int64_t(self.text_value()->size()));
    });

    Class& mutable_string = rt.define_class("NSMutableString", "NSString");
    def(mutable_string, "stringWithString:", OpKind::Class, {O}, [](const Object&, Args a) {
        return Object::mutable_text(text_arg(a[0].object, "stringWithString:"));
    });
    def(mutable_string, "string", OpKind::Class, {}, [](const Object&, Args) { return Object::mutable_text({}); });
    def(mutable_string, "appendString:", OpKind::Instance, {O}, [](const Object& self, Args a) {
        self.as<MutableTextValue>()->text += text_arg(a[0].object, "appendString:");
        return Object();
    }, ResultKind::Nothing);
    def(mutable_string, "setString:", OpKind::Instance, {O}, [](const Object& self, Args a) {
        self.as<MutableTextValue>()->text = text_arg(a[0].object, "setString:");
        return Object();
    }, ResultKind::Nothing);
}

void register_numbers(Runtime& rt) {
    Class& number = rt.define_class("NSNumber");
    def(number, "numberWithInt:", OpKind::Class, {I}, [](const Object&, Args a) { return Object::integer(a[0].integer); });
    def(number, "numberWithDouble:", OpKind::Class, {O}, [](const Object&, Args a) {
        return Object::floating(number_arg(a[0].object, "numberWithDouble:"));
    });
    def(number, "numberWithBool:", OpKind::Class, {O}, [](const Object&, Args a) {
        return Object::boolean(number_arg(a[0].object, "numberWithBool:") != 0);
    });
    def(number, "intValue", OpKind::Instance, {}, [](const Object& self, Args) {
        return Object::integer(std::int32_t(std::int64_t(self.as<NumberValue>()->as_double())));
    });
    def(number, "doubleValue", OpKind::Instance, {}, [](const Object& self, Args) {
        return Object::floating(self.as<NumberValue>()->as_double());
    });
    rt.define_class("NSArray");
    rt.define_class("NSDictionary");
}

void register_data(Runtime& rt) {
    Class& data = rt.define_class("NSData");
    def(data, "dataWithBytes:length:", OpKind::Class, {O, I}, [](const Object&, Args a) {
        // Lua strings arrive as text whose escaped bytes give back the originals.
        const std::string bytes = utf8_from_text(text_arg(a[0].object, "dataWithBytes:length:"));
        const std::int32_t n = a[1].integer;
        if (n < 0 || std::size_t(n) > bytes.size())
            throw Exception(kRangeException, "dataWithBytes:length: length " + std::to_string(n) + " beyond the " +
                                                 std::to_string(bytes.size()) + " bytes given");
        return Object::data(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + n));
    });
    def(data, "dataWithContentsOfFile:", OpKind::Class, {O}, [](const Object&, Args a) {
        const Text* path = require_text(a[0].object, "dataWithContentsOfFile:");
        std::vector<std::uint8_t> bytes;
        if (!path || !read_file(paths::to_fs(*path), bytes)) return Object();
        return Object::data(std::move(bytes));
    });
    def(data, "length", OpKind::Instance, {}, [](const Object& self, Args) {
        return Object::integer(std::int64_t(self.as<DataValue>()->bytes.size()));
    });
    def(data, "isEqualToData:", OpKind::Instance, {O}, [](const Object& self, Args a) {
        if (a[0].object && !a[0].object.is(Kind::Data)) raise_unrecognized(a[0].object, "length");
        return Object::boolean(self.equals(a[0].object));
    });
}

void register_dates(Runtime& rt) {
    Class& date = rt.define_class("NSDate");
    def(date, "date", OpKind::Class, {}, [](const Object&, Args) {
        timeval tv{};
        gettimeofday(&tv, nullptr);
        return Object::date(double(tv.tv_sec) + double(tv.tv_usec) / 1e6);
    });
    def(date, "dateWithTimeIntervalSince1970:", OpKind::Class, {O}, [](const Object&, Args a) {
        return Object::date(number_arg(a[0].object, "dateWithTimeIntervalSince1970:"));
    });
    def(date, "timeIntervalSince1970", OpKind::Instance, {}, [](const Object& self, Args) {
        return Object::floating(self.as<DateValue>()->seconds_since_1970);
    });
}

void register_urls(Runtime& rt) {
    Class& u = rt.define_class("NSURL");
    def(u, "fileURLWithPath:", OpKind::Class, {O}, [](const Object&, Args a) {
        return url::file_url_with_path(text_arg(a[0].object, "fileURLWithPath:"));
    });
    def(u, "URLWithString:", OpKind::Class, {O}, [](const Object&, Args a) {
        const Text* s = require_text(a[0].object, "URLWithString:");
        return s ? url::url_with_string(*s) : Object();
    });
    def(u, "path", OpKind::Instance, {}, [](const Object& self, Args) { return Object::text(self.as<URLValue>()->path()); });
    def(u, "absoluteString", OpKind::Instance, {}, [](const Object& self, Args) { return Object::text(self.as<URLValue>()->string); });
    def(u, "isFileURL", OpKind::Instance, {}, [](const Object& self, Args) { return Object::boolean(self.as<URLValue>()->is_file_url()); });
    def(u, "lastPathComponent", OpKind::Instance, {}, [](const Object& self, Args) {
        return Object::text(paths::last_path_component(self.as<URLValue>()->path()));
    });
}

void register_images(Runtime& rt) {
    Class& image = rt.define_class("NSImage");
    image.allocate = [](const Class&) { return Object(std::make_shared<ImageValue>()); };
    def(image, "initWithContentsOfFile:", OpKind::Instance, {O}, [](const Object& self, Args a) {
        const Text* path = require_text(a[0].object, "initWithContentsOfFile:");
        auto* img = self.as<ImageValue>();
        if (!path || !read_file(paths::to_fs(*path), img->bytes) || img->bytes.empty()) return Object();
        img->path = *path;
        img->loaded = true;
        return self;
    });
}

void register_process(Runtime& rt) {
    Class& app = rt.define_class("NSApplication");
    def(app, "sharedApplication", OpKind::Class, {}, [](const Object& self, Args) {
        static const Object shared(std::make_shared<SingletonValue>(self.as<ClassValue>()->cls));
        return shared;
    });
    def(app, "terminate:", OpKind::Instance, {O}, [](const Object&, Args) -> Object { application::terminate(); },
        ResultKind::Nothing);

    Class& info = rt.define_class("NSProcessInfo");
    def(info, "processInfo", OpKind::Class, {}, [](const Object& self, Args) {
        static const Object shared(std::make_shared<SingletonValue>(self.as<ClassValue>()->cls));
        return shared;
    });
    def(info, "arguments", OpKind::Instance, {}, [](const Object&, Args) {
        std::vector<Object> items;
        for (const Text& a : application::arguments()) items.push_back(Object::text(a));
        return Object::array(std::move(items));
    });
}

}  // namespace

void register_foundation_classes(Runtime& rt) {
    register_texts(rt);
    register_numbers(rt);
    register_data(rt);
    register_dates(rt);
    register_urls(rt);
    register_images(rt);
    register_process(rt);
}

}  // namespace platform
