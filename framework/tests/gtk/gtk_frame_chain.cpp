// What a screen stream's frames go through after the PipeWire source, fed
// frames as the compositor hands them: a rate of 0/1 (variable) and no
// duration on any buffer. Each one comes out as BGRx of the same size, and
// none makes GStreamer abort. Needs no display.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/screen_cast_rules.h"

namespace {

constexpr int kWidth = 64, kHeight = 36;

struct Case {
  const char* format;                  // what the compositor sends
  std::uint8_t in[4];                  // one pixel of it
  std::uint8_t blue, green, red;       // that pixel in BGRx
};

TEST(FrameChain, FramesWithoutDurationComeOutAsBgrx) {
  ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
  const Case cases[] = {
      {"BGRx", {10, 20, 200, 0}, 10, 20, 200},
      {"RGBx", {200, 20, 10, 0}, 10, 20, 200},
      {"BGRA", {10, 20, 200, 255}, 10, 20, 200},
  };
  for (const auto& c : cases) {
    const std::string caps = std::string("video/x-raw,format=") + c.format + ",width=" + std::to_string(kWidth) +
                             ",height=" + std::to_string(kHeight) + ",framerate=0/1";
    GError* e = nullptr;
    GstElement* pipeline =
        gst_parse_launch(("appsrc name=src format=time caps=" + caps + " ! " + fw::detail::frame_chain()).c_str(), &e);
    ASSERT_TRUE(pipeline && !e) << (e ? e->message : "");
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "frames");
    ASSERT_TRUE(src && sink);
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    int out = 0;
    for (int k = 0; k < 12; ++k) {
      GstBuffer* b = gst_buffer_new_allocate(nullptr, kWidth * kHeight * 4, nullptr);
      GstMapInfo map;
      gst_buffer_map(b, &map, GST_MAP_WRITE);
      for (int p = 0; p < kWidth * kHeight; ++p)
        for (int i = 0; i < 4; ++i) map.data[p * 4 + i] = c.in[i];
      gst_buffer_unmap(b, &map);
      GST_BUFFER_PTS(b) = k * GST_SECOND / 60;  // and no duration, as pipewiresrc gives them
      ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(src), b), GST_FLOW_OK);
      GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND);
      ASSERT_TRUE(s) << c.format << ": no frame " << k;
      GstVideoInfo info;
      ASSERT_TRUE(gst_video_info_from_caps(&info, gst_sample_get_caps(s)));
      EXPECT_EQ(GST_VIDEO_INFO_FORMAT(&info), GST_VIDEO_FORMAT_BGRx) << c.format;
      EXPECT_EQ(GST_VIDEO_INFO_WIDTH(&info), kWidth);
      EXPECT_EQ(GST_VIDEO_INFO_HEIGHT(&info), kHeight);
      GstMapInfo got;
      ASSERT_TRUE(gst_buffer_map(gst_sample_get_buffer(s), &got, GST_MAP_READ));
      EXPECT_EQ(got.data[0], c.blue) << c.format;
      EXPECT_EQ(got.data[1], c.green) << c.format;
      EXPECT_EQ(got.data[2], c.red) << c.format;
      gst_buffer_unmap(gst_sample_get_buffer(s), &got);
      gst_sample_unref(s);
      ++out;
    }
    EXPECT_EQ(out, 12) << c.format;
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
  }
}

}  // namespace
