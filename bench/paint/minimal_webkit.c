/* The first-paint baseline: the least a WebKitGTK program does to show a page, a window of the
   program's size holding one web view that loads a small page given as text. */
#include <webkit2/webkit2.h>

static void on_destroy(GtkWidget* window, gpointer data) {
  (void)window;
  (void)data;
  gtk_main_quit();
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 760, 560);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<html><body style=\"background:#f7f9f8;font-family:sans-serif\">"
                            "<h1>Welcome</h1><p>A page of two lines.</p></body></html>",
                            NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
