#include "desktop/gtk/app_state.hpp"

#include <gtk/gtk-a11y.h>

namespace quav::desktop::detail {
namespace {

AtkStateSet* (*gtk_label_states)(AtkObject*) = nullptr;

// GTK 3's label accessible answers no state set at all once its label is destroyed, where ATK
// asks for one. The accessibility bridge keeps what it handed to a client for a few seconds
// and reads the states of everything it keeps whenever a client asks for the whole tree, so a
// label destroyed in that time (a dismissed alert's) brought criticals from the bridge. Like
// any other destroyed widget's accessible, it now reads as defunct.
AtkStateSet* label_states(AtkObject* accessible) {
  if (gtk_accessible_get_widget(GTK_ACCESSIBLE(accessible)))
    return gtk_label_states(accessible);
  AtkStateSet* states = atk_state_set_new();
  atk_state_set_add_state(states, ATK_STATE_DEFUNCT);
  return states;
}

} // namespace

void mend_label_accessible() {
  // The class stays referenced for the life of the process: its method is ours from now on.
  auto* label_class = ATK_OBJECT_CLASS(g_type_class_ref(GTK_TYPE_LABEL_ACCESSIBLE));
  if (label_class->ref_state_set == label_states)
    return;
  gtk_label_states = label_class->ref_state_set;
  label_class->ref_state_set = label_states;
}

} // namespace quav::desktop::detail
