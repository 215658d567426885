// One image written by the writers the save dialog uses, without panel or
// script: a whole process per conversion, as the peer tools are timed.
// Usage: bench_image_writers FORMAT SOURCE DESTINATION [QUALITY]
#include <cstdio>

#include "platform/url.h"
#include "platform/utf8.h"
#include "toolbox/image_writers.h"

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: bench_image_writers FORMAT SOURCE DESTINATION [QUALITY]\n");
        return 2;
    }
    using platform::Object;
    const Object destination = platform::url::file_url_with_path(platform::text_from_utf8(argv[3]));
    toolbox::writeImageInFormat(Object::text(argv[1]), Object::text(argv[2]), destination,
                                argc == 5 ? Object::text(argv[4]) : Object());
    return 0;
}
