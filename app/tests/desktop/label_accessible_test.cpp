// A label's accessible can outlive its label: the accessibility bridge keeps for a while what it
// handed to a client, and reads the states of all it keeps when a client asks for the tree.
#include "desktop/app.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace quav::desktop {
namespace {

struct States {
  bool answered = false;
  bool multi_line = false;
  bool defunct = false;
};

States states_of(AtkObject* accessible) {
  States seen;
  if (AtkStateSet* states = atk_object_ref_state_set(accessible)) {
    seen.answered = true;
    seen.multi_line = atk_state_set_contains_state(states, ATK_STATE_MULTI_LINE);
    seen.defunct = atk_state_set_contains_state(states, ATK_STATE_DEFUNCT);
    g_object_unref(states);
  }
  return seen;
}

TEST(LabelAccessible, LiveLabelsKeepTheirStatesAndDestroyedOnesReadAsDefunct) {
  // Plain labels (alerts) and accelerator labels (menu items).
  GtkWidget* (*const makers[])(const char*) = {gtk_label_new, gtk_accel_label_new};
  std::vector<std::pair<States, States>> seen; // live, destroyed

  Builder builder;
  // Runs inside the event loop, which it then ends.
  auto read_labels = [&] {
    for (auto* make : makers) {
      GtkWidget* label = GTK_WIDGET(g_object_ref_sink(make("text")));
      auto* accessible = ATK_OBJECT(g_object_ref(gtk_widget_get_accessible(label)));
      const States live = states_of(accessible);
      gtk_widget_destroy(label);
      g_object_unref(label);
      seen.emplace_back(live, states_of(accessible));
      g_object_unref(accessible);
    }
    gtk_main_quit();
  };
  builder.after_setup([&](AppHandle&) {
    g_idle_add(
        [](gpointer work) {
          (*static_cast<decltype(read_labels)*>(work))();
          return G_SOURCE_REMOVE;
        },
        &read_labels);
  });
  AppContext context;
  context.package = {"label-accessible-test", "1.0.0"};
  ASSERT_TRUE(builder.run(std::move(context)));

  ASSERT_EQ(seen.size(), std::size(makers));
  for (const auto& [live, destroyed] : seen) {
    EXPECT_TRUE(live.answered && live.multi_line && !live.defunct);
    EXPECT_TRUE(destroyed.answered);
    EXPECT_TRUE(destroyed.defunct);
  }
}

} // namespace
} // namespace quav::desktop
