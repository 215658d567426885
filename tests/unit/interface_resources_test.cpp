#include <gtest/gtest.h>

#include "platform/interface_resources.h"
#include "platform/views.h"

namespace ir = platform::interface_resources;
using platform::PopupButtonValue;
using platform::ViewValue;

namespace {

const std::string kFormats = std::string(SOURCE_DIR) + "/resources/ui/formats.ui";

}  // namespace

TEST(InterfaceResources, TheFormatsViewHasItsTwoPopupsAndTheirActions) {
    std::vector<ir::Connection> connections;
    const platform::Object view = ir::load_view(kFormats, "wwFormats", &connections);
    ASSERT_TRUE(view);
    auto* v = view.as<ViewValue>();
    ASSERT_EQ(v->popups.size(), 2u);

    auto* format = v->popup("pubFileType").as<PopupButtonValue>();
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->titles, (std::vector<platform::Text>{u"pdf", u"png", u"tiff", u"bmp", u"gif", u"jpeg", u"jp2"}));
    EXPECT_EQ(platform::describe(format->title_of_selected_item()), u"png");
    EXPECT_TRUE(format->enabled);

    auto* quality = v->popup("pubJPEGcompression").as<PopupButtonValue>();
    ASSERT_NE(quality, nullptr);
    EXPECT_EQ(quality->titles.size(), 9u);
    EXPECT_EQ(platform::describe(quality->title_of_selected_item()), u"8");
    EXPECT_FALSE(quality->enabled);

    ASSERT_EQ(connections.size(), 2u);
    EXPECT_EQ(connections[0].popup, "pubFileType");
    EXPECT_EQ(connections[0].selector, "hChooseFileType:");
    EXPECT_EQ(connections[1].popup, "pubJPEGcompression");
    EXPECT_EQ(connections[1].selector, "hChooseCompType:");
}

TEST(InterfaceResources, AUserChoiceFiresTheActionWithThePopupAsSender) {
    const platform::Object view = ir::load_view(kFormats, "wwFormats");
    ASSERT_TRUE(view);
    const platform::Object popup = view.as<ViewValue>()->popup("pubFileType");
    auto* format = popup.as<PopupButtonValue>();
    platform::Object sender;
    format->action = [&](const platform::Object& s) { sender = s; };
    EXPECT_TRUE(format->select_by_user(u"jpeg"));
    EXPECT_TRUE(sender.identical(popup));
    EXPECT_EQ(platform::describe(format->title_of_selected_item()), u"jpeg");
    EXPECT_FALSE(format->select_by_user(u"webp"));
    format->enabled = false;
    EXPECT_FALSE(format->select_by_user(u"png")) << "a disabled popup takes no choice";
    EXPECT_EQ(platform::describe(format->title_of_selected_item()), u"jpeg");
}

TEST(InterfaceResources, MissingFilesAndObjectsGiveNothing) {
    EXPECT_FALSE(ir::load_view(kFormats, "noSuchView"));
    EXPECT_FALSE(ir::load_view("/nonexistent/formats.ui", "wwFormats"));
    EXPECT_FALSE(ir::load_view("", "wwFormats"));
}
