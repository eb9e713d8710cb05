/*
 * Holds the user interface texts in six languages and hands out the table for the language in use.
 * The tables are built at compile time: a TextTable must name its texts in full, and complete
 * turns it into the UiTexts constant that callers see. At run time the one changing piece of state
 * is an atomic language value, English until set_ui_language stores another; ui_texts reads it and
 * returns the matching constant by reference. Language codes convert both ways through a single
 * switch, so the two directions cannot disagree. Texts with places such as {0} go through
 * fill_text, which puts the caller's values in.
 */
#include "mendly/app/core/ui_texts.h"

#include <fmt/core.h>

#include <vector>

namespace mendly::app::core {

namespace {

// A text of a language table. It has no default, so a table that leaves a text out does not
// compile (the error points at the table's closing brace). A plain string_view would not do: GCC
// only warns when a designated initializer skips a member, and the build turns that warning off
// for the option structs that rely on it.
struct TableText {
  // Declaring this constructor is what takes the implicit default constructor away; bringing a
  // default back would let an incomplete table compile again. Being consteval, it accepts only a
  // pointer known at compile time, so a text built at run time cannot enter a table, and a null
  // pointer is a compile error because its length cannot be measured. The length runs to the first
  // NUL character, so a text with a NUL inside would end there. In text(text) the outer name is
  // the member and the inner one the parameter.
  consteval TableText(const char* text) : text(text) {}  // implicit, for `.id = "..."`
  // A view into the string literal, not a copy. Literals live as long as the program, which is why
  // complete can pass this view on although the table that holds it is a temporary.
  std::string_view text;
};

struct TextTable {
// Turns one id into one member: MENDLY_TABLE_TEXT_FIELD(tray_open) becomes "TableText tray_open;".
// The id serves as the member's name, so it has to be a valid C++ identifier. The macro is needed
// for the next line only and is undefined right after it, since macros ignore namespaces and would
// otherwise stay visible to the rest of the translation unit.
#define MENDLY_TABLE_TEXT_FIELD(id) TableText id;
  // The list of ids is the single source for the members here and for the copying in complete, so
  // an id added to the list reaches both without further edits. Its order becomes the order of the
  // members, and with it the order in which the language tables have to give their texts.
  MENDLY_UI_TEXT_IDS(MENDLY_TABLE_TEXT_FIELD)
#undef MENDLY_TABLE_TEXT_FIELD
};

// A table that gives its first text only must not compile.
template <typename Table>
concept leaves_texts_out = requires {
  Table{.tray_open = "Open Mendly"};
};
// Guards the compile-time check itself. The concept asks whether a table with one text would be
// valid; since TableText has no default constructor it is not, so the concept is false and the
// assertion holds. If TableText gained a default, the concept would turn true and the build would
// stop here. The question has to be asked through a template parameter, because there an invalid
// expression counts as false instead of being an error. It also relies on tray_open being a real
// member: under an unknown name the expression would be invalid anyway, and the assertion would
// prove nothing.
static_assert(!leaves_texts_out<TextTable>, "a language table must give every text");

// Moves the texts from the strict type to the one that callers use. The two are separate because
// UiTexts on its own would not force a table to be full, while TextTable does. The language
// constants are constexpr, so this runs during compilation and they are ready before any dynamic
// initialization starts. The table argument is a temporary that is gone after the call; that does
// no harm, as the views taken from it point at string literals.
constexpr UiTexts complete(const TextTable& table) {
  // Expands to one designated initializer for an id in the list, for example ".tray_open =
  // table.tray_open.text,", and the comma left after the last one is allowed in a braced list.
  // Designators have to appear in declaration order, so UiTexts must declare its fields in the
  // order of MENDLY_UI_TEXT_IDS. Because both sides of an entry come from the same id, a text
  // cannot land in the wrong field. A field of UiTexts that is not in the list would not be filled
  // here.
  return UiTexts{
#define MENDLY_TABLE_TEXT_COPY(id) .id = table.id.text,
      MENDLY_UI_TEXT_IDS(MENDLY_TABLE_TEXT_COPY)
#undef MENDLY_TABLE_TEXT_COPY
  };
}

// The address of the product's web site ends two of the texts.
// en
constexpr UiTexts kEnglish = complete(TextTable{
    .tray_open = "Open Mendly",
    .tray_quick_bar = "Quick bar",
    .tray_quit = "Quit Mendly",
    .tray_contact = "Contact us: {0}",
    .keychain_error = "Keychain error: {0}",
    .server_unreachable = "Can't reach the Mendly server ({0}).",
    .reason_timed_out = "timed out",
    .reason_no_connection = "no connection",
    .reason_request_failed = "request failed",
    .sign_in_again = "Please sign in again.",
    .device_key_broken = "Something is wrong with this PC's device key: {0}",
    .browser_not_ready = "Mendly couldn't get ready for your browser. Try again.",
    .server_trouble = "The server had a problem. Try again in a minute.",
    .server_status = "The server answered with status {0}.",
    .answer_missing = "The server's answer is missing {0}.",
    .sign_in_way_unavailable = "That way to sign in is not available.",
    .not_a_sign_in_page = "The server sent an address that is not a sign-in page.",
    .sign_in_way_unknown = "That way to sign in is unknown.",
    .no_sign_in_waiting = "No sign-in is waiting. Start again.",
    .provider_sign_in_failed = "Sign-in with {0} didn't work. Try again, or use your email.",
    .browser_not_opened = "We couldn't open your browser. Try again.",
    .browser_open_failed = "Windows could not open the browser ({0})",
    .conversation_gone = "That conversation is no longer kept.",
    .catalog_not_loaded = "No valid function catalog is loaded.",
    .nothing_to_undo = "There is nothing to undo.",
    .undo_expired = "This change can no longer be undone.",
    .undo_impossible = "This change cannot be undone.",
    .scan_failed = "The scan could not be run.",
    .update_in_progress = "An update is already being installed.",
    .update_newest = "This is already the newest version.",
    .settings_open_failed = "Windows could not open Settings ({0})",
    .snip_failed = "Windows could not start its snipping. Press the Windows logo key + Shift + S, choose "
                   "what to capture, then paste it here with Ctrl+V.",
    .helper_needs_program_files = "The helper needs Mendly installed for everyone, in Program Files: install "
                                  "Mendly from https://mendly.example.",
    .helper_missing = "Mendly's helper is missing from this copy of the app.",
    .helper_declined = "You chose No when Windows asked, so nothing changed.",
    .helper_start_failed = "Windows could not start Mendly's helper: {0}",
    .helper_no_result = "Windows did not say how the helper did.",
    .helper_too_slow = "Setting up Mendly's helper took too long.",
    .helper_setup_failed = "Mendly's helper could not be set up (code {0}).",
    .login_needs_install =
        "This works once Mendly is installed. Install it from https://mendly.example, then open it again.",
    .login_change_refused = "Windows did not let Mendly change whether it opens when you sign in.",
    .page_not_found_title = "Not found",
    .page_not_found_text = "There is nothing here.",
    .page_expired_title = "This sign-in link has expired",
    .page_expired_text = "Go back to Mendly and try again.",
    .page_signed_in_title = "You're signed in",
    .page_signed_in_text = "You can close this tab and go back to Mendly.",
    .page_cancelled_title = "Sign-in was cancelled",
    .page_cancelled_text = "You can close this tab and go back to Mendly.",
    .page_failed_title = "Sign-in didn't work",
    .page_failed_text = "Go back to Mendly and try again.",
    .connection_lost_long = "The connection was lost for too long. Please describe the problem again.",
    .control_working = "Mendly is doing this for you. Click anywhere to stop.",
    .control_needs_permissions = "To use the mouse for you, Mendly needs two permissions on this Mac: Screen "
                                 "Recording and Accessibility.",
    .control_done = "Done.",
    .control_needs_user = "Mendly needs you for the next part.",
    .control_cannot = "Mendly couldn't do this with the mouse.",
    .control_took_over = "You took over, so Mendly stopped.",
    .control_stopped = "Mendly stopped using the mouse.",
    .control_failed = "Something went wrong, so Mendly stopped.",
    .disk_failing_title = "Your PC's disk is reporting a problem",
    .disk_failing_text = "Back up your photos and files soon. Open Mendly to see what to do.",
    .disk_full_title = "Your PC is almost out of space",
    .disk_full_text =
        "Less than 2 GB is free, so apps and updates may stop working. Open Mendly to free up space.",
    .rescue_title = "Network Rescue",
    .rescue_intro = "Network Rescue runs on your PC without the AI. I'll check the connection step by step "
                    "and ask before changing anything. It uses no fix.",
    .rescue_no_address = "The router gave this PC no address. Asking for a new one.",
    .rescue_checking_names = "Checking whether website names can be looked up.",
    .rescue_fixed = "Fixed. Your PC is online and website names resolve again.",
    .rescue_wifi_still_off =
        "Wi-Fi is still off. Turn it on in Quick Settings (the network icon at the right of the taskbar), or "
        "with the PC's own Wi-Fi key or switch if it has one; if it will not turn on, restart the PC.",
    .rescue_router_silent =
        "Still no internet: the router does not answer this PC. Restart the router if you have not yet; if "
        "that does not help, check its cables or call your provider.",
    .rescue_dns_down = "The internet answers but names cannot be looked up. Your provider's DNS may be down; "
                       "once online again, the AI can switch this PC to another DNS provider.",
    .rescue_still_no_address = "The router gave this PC no address, and asking again did not help. Restart "
                               "the router; if other devices have the same problem, call your provider.",
    .rescue_nothing_wrong = "Still no internet. Nothing on this PC looks wrong; the problem is most likely "
                            "the router or the provider.",
    .rescue_checking_connection = "Checking the connection.",
    .rescue_checking_wifi = "Checking Wi-Fi.",
    .rescue_wifi_off = "Wi-Fi is off. Turning it off and on again often brings the connection back.",
    .rescue_checking_router = "Checking whether the router answers.",
    .rescue_router_down = "The router does not answer. A restart fixes that most of the time.",
    .rescue_checking_internet = "Checking whether the internet answers.",
    .rescue_names_fail = "Names cannot be looked up. Clearing the DNS cache often fixes that.",
    .rescue_provider_down =
        "The router answers but the internet does not. That is almost always the provider or the modem: "
        "restart the modem, then call your provider if it stays down.",
    .rescue_restart_router = "Restart your router",
    .rescue_step_unplug = "Unplug the router's power cable and wait 10 seconds.",
    .rescue_step_plug_in = "Plug it back in and wait until its lights settle (about a minute).",
    .rescue_step_cable = "Check that the cable from the wall or modem is firmly in.",
});

// de
constexpr UiTexts kGerman = complete(TextTable{
    .tray_open = "Mendly öffnen",
    .tray_quick_bar = "Schnelleingabe",
    .tray_quit = "Mendly beenden",
    .tray_contact = "Kontakt: {0}",
    .keychain_error = "Fehler im Schlüsselbund: {0}",
    .server_unreachable = "Der Mendly-Server ist nicht erreichbar ({0}).",
    .reason_timed_out = "zu lange keine Antwort",
    .reason_no_connection = "keine Verbindung",
    .reason_request_failed = "Anfrage fehlgeschlagen",
    .sign_in_again = "Bitte melden Sie sich erneut an.",
    .device_key_broken = "Mit dem Geräteschlüssel dieses PCs stimmt etwas nicht: {0}",
    .browser_not_ready =
        "Mendly konnte sich nicht auf Ihren Browser vorbereiten. Versuchen Sie es noch einmal.",
    .server_trouble = "Der Server hatte ein Problem. Versuchen Sie es in einer Minute noch einmal.",
    .server_status = "Der Server hat mit dem Status {0} geantwortet.",
    .answer_missing = "In der Antwort des Servers fehlt {0}.",
    .sign_in_way_unavailable = "Diese Art der Anmeldung ist nicht verfügbar.",
    .not_a_sign_in_page = "Der Server hat eine Adresse geschickt, die keine Anmeldeseite ist.",
    .sign_in_way_unknown = "Diese Art der Anmeldung ist unbekannt.",
    .no_sign_in_waiting = "Es wartet keine Anmeldung. Beginnen Sie noch einmal.",
    .provider_sign_in_failed = "Die Anmeldung mit {0} hat nicht funktioniert. Versuchen Sie es noch einmal, "
                               "oder nutzen Sie Ihre E-Mail-Adresse.",
    .browser_not_opened = "Ihr Browser konnte nicht geöffnet werden. Versuchen Sie es noch einmal.",
    .browser_open_failed = "Windows konnte den Browser nicht öffnen ({0})",
    .conversation_gone = "Diese Unterhaltung ist nicht mehr gespeichert.",
    .catalog_not_loaded = "Es ist kein gültiger Funktionskatalog geladen.",
    .nothing_to_undo = "Es gibt nichts rückgängig zu machen.",
    .undo_expired = "Diese Änderung kann nicht mehr rückgängig gemacht werden.",
    .undo_impossible = "Diese Änderung kann nicht rückgängig gemacht werden.",
    .scan_failed = "Die Prüfung konnte nicht durchgeführt werden.",
    .update_in_progress = "Es wird bereits ein Update installiert.",
    .update_newest = "Das ist bereits die neueste Version.",
    .settings_open_failed = "Windows konnte die Einstellungen nicht öffnen ({0})",
    .snip_failed =
        "Windows konnte das Ausschneiden nicht starten. Drücken Sie die Windows-Logo-Taste + Umschalt + S, "
        "wählen Sie aus, was Sie aufnehmen möchten, und fügen Sie es dann hier mit Strg+V ein.",
    .helper_needs_program_files = "Der Helfer braucht Mendly für alle Benutzer installiert, im Ordner "
                                  "„Programme“: Installieren Sie Mendly von https://mendly.example.",
    .helper_missing = "Der Helfer von Mendly fehlt in dieser Kopie der App.",
    .helper_declined = "Sie haben bei der Nachfrage von Windows „Nein“ gewählt, daher wurde nichts geändert.",
    .helper_start_failed = "Windows konnte den Helfer von Mendly nicht starten: {0}",
    .helper_no_result = "Windows hat nicht gemeldet, ob die Einrichtung des Helfers geklappt hat.",
    .helper_too_slow = "Die Einrichtung des Helfers von Mendly hat zu lange gedauert.",
    .helper_setup_failed = "Der Helfer von Mendly konnte nicht eingerichtet werden (Code {0}).",
    .login_needs_install = "Das funktioniert, sobald Mendly installiert ist. Installieren Sie es von "
                           "https://mendly.example, und öffnen Sie es dann erneut.",
    .login_change_refused = "Windows hat Mendly nicht erlaubt zu ändern, ob es beim Anmelden geöffnet wird.",
    .page_not_found_title = "Nicht gefunden",
    .page_not_found_text = "Hier gibt es nichts.",
    .page_expired_title = "Dieser Anmeldelink ist abgelaufen",
    .page_expired_text = "Gehen Sie zurück zu Mendly, und versuchen Sie es noch einmal.",
    .page_signed_in_title = "Sie sind angemeldet",
    .page_signed_in_text = "Sie können diesen Tab schließen und zu Mendly zurückkehren.",
    .page_cancelled_title = "Die Anmeldung wurde abgebrochen",
    .page_cancelled_text = "Sie können diesen Tab schließen und zu Mendly zurückkehren.",
    .page_failed_title = "Die Anmeldung hat nicht funktioniert",
    .page_failed_text = "Gehen Sie zurück zu Mendly, und versuchen Sie es noch einmal.",
    .connection_lost_long =
        "Die Verbindung war zu lange unterbrochen. Bitte beschreiben Sie das Problem noch einmal.",
    .control_working = "Mendly erledigt das für Sie. Klicken Sie irgendwohin, um abzubrechen.",
    .control_needs_permissions = "Um die Maus für Sie zu bedienen, braucht Mendly auf diesem Mac zwei "
                                 "Berechtigungen: Bildschirmaufnahme und Bedienungshilfen.",
    .control_done = "Fertig.",
    .control_needs_user = "Für den nächsten Schritt braucht Mendly Sie.",
    .control_cannot = "Mendly konnte das nicht mit der Maus erledigen.",
    .control_took_over = "Sie haben übernommen, daher hat Mendly aufgehört.",
    .control_stopped = "Mendly bedient die Maus nicht mehr.",
    .control_failed = "Etwas ist schiefgelaufen, daher hat Mendly aufgehört.",
    .disk_failing_title = "Die Festplatte Ihres PCs meldet ein Problem",
    .disk_failing_text =
        "Sichern Sie bald Ihre Fotos und Dateien. Öffnen Sie Mendly, um zu sehen, was zu tun ist.",
    .disk_full_title = "Ihr PC hat fast keinen Speicherplatz mehr",
    .disk_full_text = "Weniger als 2 GB sind frei, Apps und Updates funktionieren vielleicht nicht mehr. Öffnen "
                      "Sie Mendly, um Platz zu schaffen.",
    .rescue_title = "Netzwerkrettung",
    .rescue_intro = "Die Netzwerkrettung läuft ohne die KI auf Ihrem PC. Ich prüfe die Verbindung Schritt "
                    "für Schritt und frage, bevor ich etwas ändere. Dafür wird keine Reparatur verbraucht.",
    .rescue_no_address = "Der Router hat diesem PC keine Adresse gegeben. Ich frage nach einer neuen.",
    .rescue_checking_names = "Ich prüfe, ob sich die Namen von Websites auflösen lassen.",
    .rescue_fixed = "Behoben. Ihr PC ist online, und die Namen von Websites werden wieder aufgelöst.",
    .rescue_wifi_still_off =
        "Das WLAN ist immer noch aus. Schalten Sie es in den Schnelleinstellungen ein (das Netzwerksymbol "
        "rechts in der Taskleiste) oder mit der WLAN-Taste oder dem WLAN-Schalter des PCs, falls vorhanden; "
        "wenn es sich nicht einschalten lässt, starten Sie den PC neu.",
    .rescue_router_silent = "Immer noch kein Internet: Der Router antwortet diesem PC nicht. Starten Sie den "
                            "Router neu, falls noch nicht geschehen; wenn das nicht hilft, prüfen Sie seine "
                            "Kabel, oder rufen Sie Ihren Anbieter an.",
    .rescue_dns_down = "Das Internet antwortet, aber Namen lassen sich nicht auflösen. Der DNS-Dienst Ihres "
                       "Anbieters ist vielleicht ausgefallen; sobald Sie wieder online sind, kann die KI "
                       "diesen PC auf einen anderen DNS-Anbieter umstellen.",
    .rescue_still_no_address =
        "Der Router hat diesem PC keine Adresse gegeben, und eine erneute Anfrage hat nicht geholfen. "
        "Starten Sie den Router neu; wenn andere Geräte dasselbe Problem haben, rufen Sie Ihren Anbieter an.",
    .rescue_nothing_wrong = "Immer noch kein Internet. An diesem PC scheint alles in Ordnung zu sein; das "
                            "Problem liegt sehr wahrscheinlich am Router oder beim Anbieter.",
    .rescue_checking_connection = "Ich prüfe die Verbindung.",
    .rescue_checking_wifi = "Ich prüfe das WLAN.",
    .rescue_wifi_off = "Das WLAN ist aus. Aus- und wieder Einschalten bringt die Verbindung oft zurück.",
    .rescue_checking_router = "Ich prüfe, ob der Router antwortet.",
    .rescue_router_down = "Der Router antwortet nicht. Ein Neustart behebt das meistens.",
    .rescue_checking_internet = "Ich prüfe, ob das Internet antwortet.",
    .rescue_names_fail = "Namen lassen sich nicht auflösen. Das Leeren des DNS-Caches behebt das oft.",
    .rescue_provider_down =
        "Der Router antwortet, das Internet aber nicht. Das liegt fast immer am Anbieter oder am Modem: "
        "Starten Sie das Modem neu, und rufen Sie Ihren Anbieter an, wenn die Verbindung weiter ausbleibt.",
    .rescue_restart_router = "Starten Sie Ihren Router neu",
    .rescue_step_unplug = "Ziehen Sie das Stromkabel des Routers, und warten Sie 10 Sekunden.",
    .rescue_step_plug_in =
        "Stecken Sie es wieder ein, und warten Sie, bis die Lämpchen ruhig leuchten (etwa eine Minute).",
    .rescue_step_cable = "Prüfen Sie, ob das Kabel von der Wanddose oder vom Modem fest steckt.",
});

// fr
constexpr UiTexts kFrench = complete(TextTable{
    .tray_open = "Ouvrir Mendly",
    .tray_quick_bar = "Barre rapide",
    .tray_quit = "Quitter Mendly",
    .tray_contact = "Nous contacter\u00A0: {0}",
    .keychain_error = "Erreur du trousseau\u00A0: {0}",
    .server_unreachable = "Impossible de joindre le serveur Mendly ({0}).",
    .reason_timed_out = "délai dépassé",
    .reason_no_connection = "pas de connexion",
    .reason_request_failed = "la demande a échoué",
    .sign_in_again = "Veuillez vous reconnecter.",
    .device_key_broken = "La clé d’appareil de ce PC pose problème\u00A0: {0}",
    .browser_not_ready = "Mendly n’a pas pu se préparer pour votre navigateur. Réessayez.",
    .server_trouble = "Le serveur a rencontré un problème. Réessayez dans une minute.",
    .server_status = "Le serveur a répondu avec le statut {0}.",
    .answer_missing = "Il manque {0} dans la réponse du serveur.",
    .sign_in_way_unavailable = "Ce mode de connexion n’est pas disponible.",
    .not_a_sign_in_page = "Le serveur a envoyé une adresse qui n’est pas une page de connexion.",
    .sign_in_way_unknown = "Ce mode de connexion est inconnu.",
    .no_sign_in_waiting = "Aucune connexion n’est en attente. Recommencez.",
    .provider_sign_in_failed =
        "La connexion avec {0} n’a pas fonctionné. Réessayez, ou utilisez votre adresse e-mail.",
    .browser_not_opened = "Nous n’avons pas pu ouvrir votre navigateur. Réessayez.",
    .browser_open_failed = "Windows n’a pas pu ouvrir le navigateur ({0})",
    .conversation_gone = "Cette conversation n’est plus conservée.",
    .catalog_not_loaded = "Aucun catalogue de fonctions valide n’est chargé.",
    .nothing_to_undo = "Il n’y a rien à annuler.",
    .undo_expired = "Cette modification ne peut plus être annulée.",
    .undo_impossible = "Cette modification ne peut pas être annulée.",
    .scan_failed = "La vérification n’a pas pu être lancée.",
    .update_in_progress = "Une mise à jour est déjà en cours d’installation.",
    .update_newest = "C’est déjà la version la plus récente.",
    .settings_open_failed = "Windows n’a pas pu ouvrir les Paramètres ({0})",
    .snip_failed = "Windows n’a pas pu lancer la capture d’écran. Appuyez sur la touche du logo Windows + "
                   "Maj + S, choisissez ce que vous voulez capturer, puis collez-le ici avec Ctrl+V.",
    .helper_needs_program_files =
        "Le service d’aide a besoin que Mendly soit installé pour tous les utilisateurs, dans Program "
        "Files\u00A0: installez Mendly depuis https://mendly.example.",
    .helper_missing = "Le service d’aide de Mendly est absent de cette copie de l’application.",
    .helper_declined =
        "Vous avez choisi «\u00A0Non\u00A0» quand Windows vous l’a demandé, donc rien n’a changé.",
    .helper_start_failed = "Windows n’a pas pu démarrer le service d’aide de Mendly\u00A0: {0}",
    .helper_no_result = "Windows n’a pas indiqué comment s’est déroulée l’installation du service d’aide.",
    .helper_too_slow = "L’installation du service d’aide de Mendly a pris trop de temps.",
    .helper_setup_failed = "Le service d’aide de Mendly n’a pas pu être installé (code {0}).",
    .login_needs_install = "Cela fonctionne une fois Mendly installé. Installez-le depuis "
                           "https://mendly.example, puis rouvrez-le.",
    .login_change_refused = "Windows n’a pas autorisé Mendly à modifier son ouverture à la connexion.",
    .page_not_found_title = "Introuvable",
    .page_not_found_text = "Il n’y a rien ici.",
    .page_expired_title = "Ce lien de connexion a expiré",
    .page_expired_text = "Retournez dans Mendly et réessayez.",
    .page_signed_in_title = "Vous êtes connecté",
    .page_signed_in_text = "Vous pouvez fermer cet onglet et retourner dans Mendly.",
    .page_cancelled_title = "La connexion a été annulée",
    .page_cancelled_text = "Vous pouvez fermer cet onglet et retourner dans Mendly.",
    .page_failed_title = "La connexion n’a pas fonctionné",
    .page_failed_text = "Retournez dans Mendly et réessayez.",
    .connection_lost_long =
        "La connexion a été perdue trop longtemps. Veuillez décrire à nouveau le problème.",
    .control_working = "Mendly s’en occupe pour vous. Cliquez n’importe où pour l’arrêter.",
    .control_needs_permissions =
        "Pour utiliser la souris à votre place, Mendly a besoin de deux autorisations sur ce Mac\u00A0: "
        "Enregistrement de l’écran et Accessibilité.",
    .control_done = "C’est fait.",
    .control_needs_user = "Mendly a besoin de vous pour la suite.",
    .control_cannot = "Mendly n’a pas pu faire cela avec la souris.",
    .control_took_over = "Vous avez pris la main, Mendly s’est donc arrêté.",
    .control_stopped = "Mendly a cessé d’utiliser la souris.",
    .control_failed = "Un problème est survenu, Mendly s’est donc arrêté.",
    .disk_failing_title = "Le disque de votre PC signale un problème",
    .disk_failing_text =
        "Sauvegardez bientôt vos photos et vos fichiers. Ouvrez Mendly pour savoir quoi faire.",
    .disk_full_title = "Il n’y a presque plus de place sur votre PC",
    .disk_full_text = "Il reste moins de 2\u00A0Go, les apps et les mises à jour risquent de ne plus "
                      "fonctionner. Ouvrez Mendly pour libérer de l’espace.",
    .rescue_title = "Secours réseau",
    .rescue_intro =
        "Le secours réseau fonctionne sur votre PC sans l’IA. Je vérifie la connexion étape par étape et je "
        "vous demande avant de modifier quoi que ce soit. Il ne consomme aucune réparation.",
    .rescue_no_address = "Le routeur n’a donné aucune adresse à ce PC. Je demande une nouvelle adresse.",
    .rescue_checking_names = "Je vérifie si les noms des sites web peuvent être résolus.",
    .rescue_fixed = "C’est réparé. Votre PC est en ligne et les noms des sites web sont de nouveau résolus.",
    .rescue_wifi_still_off =
        "Le Wi-Fi est toujours désactivé. Activez-le dans les Paramètres rapides (l’icône réseau à droite de "
        "la barre des tâches) ou avec la touche ou l’interrupteur Wi-Fi du PC s’il en a un\u00A0; s’il ne "
        "s’active pas, redémarrez le PC.",
    .rescue_router_silent = "Toujours pas d’internet\u00A0: le routeur ne répond pas à ce PC. Redémarrez le "
                            "routeur si ce n’est pas déjà fait\u00A0; si cela ne suffit pas, vérifiez ses "
                            "câbles ou appelez votre fournisseur d’accès.",
    .rescue_dns_down = "Internet répond, mais les noms ne peuvent pas être résolus. Le DNS de votre "
                       "fournisseur d’accès est peut-être en panne\u00A0; une fois la connexion rétablie, "
                       "l’IA pourra faire passer ce PC à un autre fournisseur DNS.",
    .rescue_still_no_address =
        "Le routeur n’a donné aucune adresse à ce PC, et une nouvelle demande n’a rien changé. Redémarrez le "
        "routeur\u00A0; si d’autres appareils ont le même problème, appelez votre fournisseur d’accès.",
    .rescue_nothing_wrong = "Toujours pas d’internet. Rien ne semble anormal sur ce PC\u00A0; le problème "
                            "vient très probablement du routeur ou du fournisseur d’accès.",
    .rescue_checking_connection = "Je vérifie la connexion.",
    .rescue_checking_wifi = "Je vérifie le Wi-Fi.",
    .rescue_wifi_off =
        "Le Wi-Fi est désactivé. Le désactiver puis le réactiver rétablit souvent la connexion.",
    .rescue_checking_router = "Je vérifie si le routeur répond.",
    .rescue_router_down = "Le routeur ne répond pas. Un redémarrage règle le problème la plupart du temps.",
    .rescue_checking_internet = "Je vérifie si internet répond.",
    .rescue_names_fail =
        "Les noms ne peuvent pas être résolus. Vider le cache DNS règle souvent le problème.",
    .rescue_provider_down =
        "Le routeur répond, mais pas internet. C’est presque toujours le fournisseur d’accès ou le "
        "modem\u00A0: redémarrez le modem, puis appelez votre fournisseur si la connexion ne revient pas.",
    .rescue_restart_router = "Redémarrez votre routeur",
    .rescue_step_unplug = "Débranchez le câble d’alimentation du routeur et attendez 10\u00A0secondes.",
    .rescue_step_plug_in = "Rebranchez-le et attendez que ses voyants se stabilisent (environ une minute).",
    .rescue_step_cable = "Vérifiez que le câble venant de la prise murale ou du modem est bien enfoncé.",
});

// es
constexpr UiTexts kSpanish = complete(TextTable{
    .tray_open = "Abrir Mendly",
    .tray_quick_bar = "Barra rápida",
    .tray_quit = "Salir de Mendly",
    .tray_contact = "Contacto: {0}",
    .keychain_error = "Error del llavero: {0}",
    .server_unreachable = "No se puede conectar con el servidor de Mendly ({0}).",
    .reason_timed_out = "tiempo agotado",
    .reason_no_connection = "sin conexión",
    .reason_request_failed = "la solicitud falló",
    .sign_in_again = "Vuelve a iniciar sesión.",
    .device_key_broken = "Algo va mal con la clave de dispositivo de este PC: {0}",
    .browser_not_ready = "Mendly no pudo prepararse para tu navegador. Vuelve a intentarlo.",
    .server_trouble = "El servidor tuvo un problema. Vuelve a intentarlo en un minuto.",
    .server_status = "El servidor respondió con el estado {0}.",
    .answer_missing = "A la respuesta del servidor le falta {0}.",
    .sign_in_way_unavailable = "Esa forma de iniciar sesión no está disponible.",
    .not_a_sign_in_page = "El servidor envió una dirección que no es una página de inicio de sesión.",
    .sign_in_way_unknown = "Esa forma de iniciar sesión es desconocida.",
    .no_sign_in_waiting = "No hay ningún inicio de sesión pendiente. Empieza de nuevo.",
    .provider_sign_in_failed = "No se pudo iniciar sesión con {0}. Vuelve a intentarlo o usa tu correo.",
    .browser_not_opened = "No pudimos abrir tu navegador. Vuelve a intentarlo.",
    .browser_open_failed = "Windows no pudo abrir el navegador ({0})",
    .conversation_gone = "Esa conversación ya no se conserva.",
    .catalog_not_loaded = "No hay ningún catálogo de funciones válido cargado.",
    .nothing_to_undo = "No hay nada que deshacer.",
    .undo_expired = "Este cambio ya no se puede deshacer.",
    .undo_impossible = "Este cambio no se puede deshacer.",
    .scan_failed = "No se pudo hacer la revisión.",
    .update_in_progress = "Ya se está instalando una actualización.",
    .update_newest = "Esta ya es la versión más reciente.",
    .settings_open_failed = "Windows no pudo abrir Configuración ({0})",
    .snip_failed = "Windows no pudo iniciar la herramienta de recortes. Pulsa la tecla del logotipo de "
                   "Windows + Mayús + S, elige qué quieres capturar y pégalo aquí con Ctrl+V.",
    .helper_needs_program_files =
        "El servicio auxiliar necesita que Mendly esté instalado para todos los usuarios, en Archivos de "
        "programa: instala Mendly desde https://mendly.example.",
    .helper_missing = "Falta el servicio auxiliar de Mendly en esta copia de la aplicación.",
    .helper_declined = "Elegiste No cuando Windows te lo preguntó, así que no cambió nada.",
    .helper_start_failed = "Windows no pudo iniciar el servicio auxiliar de Mendly: {0}",
    .helper_no_result = "Windows no indicó cómo le fue al servicio auxiliar.",
    .helper_too_slow = "La configuración del servicio auxiliar de Mendly tardó demasiado.",
    .helper_setup_failed = "No se pudo configurar el servicio auxiliar de Mendly (código {0}).",
    .login_needs_install = "Esto funciona cuando Mendly está instalado. Instálalo desde "
                           "https://mendly.example y vuelve a abrirlo.",
    .login_change_refused = "Windows no dejó que Mendly cambiara si se abre al iniciar sesión.",
    .page_not_found_title = "No encontrado",
    .page_not_found_text = "Aquí no hay nada.",
    .page_expired_title = "Este enlace de inicio de sesión ha expirado",
    .page_expired_text = "Vuelve a Mendly e inténtalo de nuevo.",
    .page_signed_in_title = "Sesión iniciada",
    .page_signed_in_text = "Puedes cerrar esta pestaña y volver a Mendly.",
    .page_cancelled_title = "Se canceló el inicio de sesión",
    .page_cancelled_text = "Puedes cerrar esta pestaña y volver a Mendly.",
    .page_failed_title = "No se pudo iniciar sesión",
    .page_failed_text = "Vuelve a Mendly e inténtalo de nuevo.",
    .connection_lost_long = "La conexión se perdió durante demasiado tiempo. Vuelve a describir el problema.",
    .control_working = "Mendly lo está haciendo por ti. Haz clic en cualquier sitio para detenerlo.",
    .control_needs_permissions = "Para usar el ratón por ti, Mendly necesita dos permisos en este Mac: "
                                 "Grabación de pantalla y Accesibilidad.",
    .control_done = "Listo.",
    .control_needs_user = "Mendly te necesita para la siguiente parte.",
    .control_cannot = "Mendly no pudo hacerlo con el ratón.",
    .control_took_over = "Tomaste el control, así que Mendly se detuvo.",
    .control_stopped = "Mendly dejó de usar el ratón.",
    .control_failed = "Algo salió mal, así que Mendly se detuvo.",
    .disk_failing_title = "El disco de tu equipo indica un problema",
    .disk_failing_text =
        "Haz pronto una copia de seguridad de tus fotos y archivos. Abre Mendly para ver qué hacer.",
    .disk_full_title = "A tu equipo casi no le queda espacio",
    .disk_full_text = "Quedan menos de 2 GB libres, así que las apps y las actualizaciones pueden dejar de "
                      "funcionar. Abre Mendly para liberar espacio.",
    .rescue_title = "Rescate de red",
    .rescue_intro = "El rescate de red funciona en tu PC sin la IA. Comprobaré la conexión paso a paso y te "
                    "preguntaré antes de cambiar nada. No gasta ninguna reparación.",
    .rescue_no_address = "El router no le dio ninguna dirección a este PC. Pidiendo una nueva.",
    .rescue_checking_names = "Comprobando si se pueden resolver los nombres de los sitios web.",
    .rescue_fixed =
        "Solucionado. Tu PC tiene conexión y los nombres de los sitios web se resuelven de nuevo.",
    .rescue_wifi_still_off = "El wifi sigue desactivado. Actívalo en la Configuración rápida (el icono de "
                             "red a la derecha de la barra de tareas) o con la tecla o el interruptor de "
                             "wifi del PC si tiene uno; si no se activa, reinicia el PC.",
    .rescue_router_silent =
        "Sigue sin haber internet: el router no responde a este PC. Reinicia el router si aún no lo has "
        "hecho; si eso no ayuda, revisa sus cables o llama a tu proveedor.",
    .rescue_dns_down =
        "Internet responde, pero los nombres no se pueden resolver. Puede que el DNS de tu proveedor no "
        "funcione; cuando vuelvas a tener conexión, la IA puede cambiar este PC a otro proveedor de DNS.",
    .rescue_still_no_address =
        "El router no le dio ninguna dirección a este PC y volver a pedirla no sirvió. Reinicia el router; "
        "si otros dispositivos tienen el mismo problema, llama a tu proveedor.",
    .rescue_nothing_wrong = "Sigue sin haber internet. No parece haber nada mal en este PC; lo más probable "
                            "es que el problema sea el router o el proveedor.",
    .rescue_checking_connection = "Comprobando la conexión.",
    .rescue_checking_wifi = "Comprobando el wifi.",
    .rescue_wifi_off =
        "El wifi está desactivado. Desactivarlo y volver a activarlo suele recuperar la conexión.",
    .rescue_checking_router = "Comprobando si el router responde.",
    .rescue_router_down = "El router no responde. Reiniciarlo lo soluciona casi siempre.",
    .rescue_checking_internet = "Comprobando si internet responde.",
    .rescue_names_fail = "Los nombres no se pueden resolver. Vaciar la caché DNS suele solucionarlo.",
    .rescue_provider_down = "El router responde, pero internet no. Casi siempre es cosa del proveedor o del "
                            "módem: reinicia el módem y, si sigue sin funcionar, llama a tu proveedor.",
    .rescue_restart_router = "Reinicia el router",
    .rescue_step_unplug = "Desenchufa el cable de alimentación del router y espera 10 segundos.",
    .rescue_step_plug_in =
        "Vuelve a enchufarlo y espera a que sus luces se estabilicen (aproximadamente un minuto).",
    .rescue_step_cable = "Comprueba que el cable que viene de la pared o del módem está bien conectado.",
});

// it
constexpr UiTexts kItalian = complete(TextTable{
    .tray_open = "Apri Mendly",
    .tray_quick_bar = "Barra rapida",
    .tray_quit = "Esci da Mendly",
    .tray_contact = "Contattaci: {0}",
    .keychain_error = "Errore del portachiavi: {0}",
    .server_unreachable = "Impossibile raggiungere il server di Mendly ({0}).",
    .reason_timed_out = "tempo scaduto",
    .reason_no_connection = "nessuna connessione",
    .reason_request_failed = "richiesta non riuscita",
    .sign_in_again = "Accedi di nuovo.",
    .device_key_broken = "C'è un problema con la chiave del dispositivo di questo PC: {0}",
    .browser_not_ready = "Mendly non è riuscito a prepararsi per il tuo browser. Riprova.",
    .server_trouble = "Il server ha avuto un problema. Riprova tra un minuto.",
    .server_status = "Il server ha risposto con lo stato {0}.",
    .answer_missing = "Nella risposta del server manca {0}.",
    .sign_in_way_unavailable = "Questo metodo di accesso non è disponibile.",
    .not_a_sign_in_page = "Il server ha inviato un indirizzo che non è una pagina di accesso.",
    .sign_in_way_unknown = "Questo metodo di accesso è sconosciuto.",
    .no_sign_in_waiting = "Nessun accesso in attesa. Ricomincia.",
    .provider_sign_in_failed = "L'accesso con {0} non ha funzionato. Riprova, oppure usa la tua email.",
    .browser_not_opened = "Non siamo riusciti ad aprire il tuo browser. Riprova.",
    .browser_open_failed = "Windows non è riuscito ad aprire il browser ({0})",
    .conversation_gone = "Questa conversazione non è più conservata.",
    .catalog_not_loaded = "Non è caricato nessun catalogo di funzioni valido.",
    .nothing_to_undo = "Non c'è niente da annullare.",
    .undo_expired = "Questa modifica non può più essere annullata.",
    .undo_impossible = "Questa modifica non può essere annullata.",
    .scan_failed = "Non è stato possibile eseguire il controllo.",
    .update_in_progress = "Si sta già installando un aggiornamento.",
    .update_newest = "Questa è già la versione più recente.",
    .settings_open_failed = "Windows non è riuscito ad aprire Impostazioni ({0})",
    .snip_failed = "Windows non è riuscito ad avviare lo strumento di cattura. Premi il tasto logo Windows + "
                   "Maiusc + S, scegli cosa catturare, poi incollalo qui con Ctrl+V.",
    .helper_needs_program_files = "Il servizio di supporto richiede che Mendly sia installato per tutti gli "
                                  "utenti, in Programmi: installa Mendly da https://mendly.example.",
    .helper_missing = "In questa copia dell'app manca il servizio di supporto di Mendly.",
    .helper_declined = "Hai scelto No quando Windows te l'ha chiesto, quindi non è cambiato nulla.",
    .helper_start_failed = "Windows non è riuscito ad avviare il servizio di supporto di Mendly: {0}",
    .helper_no_result = "Windows non ha indicato l'esito del servizio di supporto.",
    .helper_too_slow = "La configurazione del servizio di supporto di Mendly ha richiesto troppo tempo.",
    .helper_setup_failed =
        "Non è stato possibile configurare il servizio di supporto di Mendly (codice {0}).",
    .login_needs_install =
        "Funziona quando Mendly è installato. Installalo da https://mendly.example, poi riaprilo.",
    .login_change_refused = "Windows non ha permesso a Mendly di cambiare se si apre quando accedi.",
    .page_not_found_title = "Pagina non trovata",
    .page_not_found_text = "Qui non c'è niente.",
    .page_expired_title = "Questo link di accesso è scaduto",
    .page_expired_text = "Torna ad Mendly e riprova.",
    .page_signed_in_title = "Accesso effettuato",
    .page_signed_in_text = "Puoi chiudere questa scheda e tornare ad Mendly.",
    .page_cancelled_title = "L'accesso è stato annullato",
    .page_cancelled_text = "Puoi chiudere questa scheda e tornare ad Mendly.",
    .page_failed_title = "L'accesso non ha funzionato",
    .page_failed_text = "Torna ad Mendly e riprova.",
    .connection_lost_long = "La connessione è stata persa troppo a lungo. Descrivi di nuovo il problema.",
    .control_working = "Mendly lo sta facendo per te. Fai clic in un punto qualsiasi per interrompere.",
    .control_needs_permissions = "Per usare il mouse al posto tuo, Mendly ha bisogno di due autorizzazioni "
                                 "su questo Mac: Registrazione schermo e Accessibilità.",
    .control_done = "Fatto.",
    .control_needs_user = "Mendly ha bisogno di te per la parte successiva.",
    .control_cannot = "Mendly non è riuscito a farlo con il mouse.",
    .control_took_over = "Hai preso il controllo, quindi Mendly si è fermato.",
    .control_stopped = "Mendly ha smesso di usare il mouse.",
    .control_failed = "Qualcosa è andato storto, quindi Mendly si è fermato.",
    .disk_failing_title = "Il disco del tuo PC segnala un problema",
    .disk_failing_text =
        "Fai presto un backup delle tue foto e dei tuoi file. Apri Mendly per vedere cosa fare.",
    .disk_full_title = "Lo spazio sul tuo PC sta per finire",
    .disk_full_text = "Restano meno di 2 GB liberi: app e aggiornamenti potrebbero smettere di funzionare. "
                      "Apri Mendly per liberare spazio.",
    .rescue_title = "Soccorso rete",
    .rescue_intro = "Il soccorso rete funziona sul tuo PC senza l'IA. Controllerò la connessione passo dopo "
                    "passo e ti chiederò prima di cambiare qualcosa. Non consuma nessuna riparazione.",
    .rescue_no_address = "Il router non ha dato nessun indirizzo a questo PC. Ne chiedo uno nuovo.",
    .rescue_checking_names = "Controllo se i nomi dei siti web vengono risolti.",
    .rescue_fixed = "Risolto. Il tuo PC è online e i nomi dei siti web vengono di nuovo risolti.",
    .rescue_wifi_still_off = "Il Wi-Fi è ancora spento. Accendilo dalle Impostazioni rapide (l'icona di rete "
                             "a destra della barra delle applicazioni) o con il tasto o l'interruttore Wi-Fi "
                             "del PC, se ne ha uno; se non si accende, riavvia il PC.",
    .rescue_router_silent =
        "Ancora niente internet: il router non risponde a questo PC. Riavvia il router se non l'hai ancora "
        "fatto; se non basta, controlla i cavi o chiama il tuo provider.",
    .rescue_dns_down =
        "Internet risponde, ma i nomi non vengono risolti. Il DNS del tuo provider potrebbe non funzionare; "
        "una volta di nuovo online, l'IA può passare questo PC a un altro provider DNS.",
    .rescue_still_no_address =
        "Il router non ha dato nessun indirizzo a questo PC, e chiederlo di nuovo non è servito. Riavvia il "
        "router; se altri dispositivi hanno lo stesso problema, chiama il tuo provider.",
    .rescue_nothing_wrong = "Ancora niente internet. Su questo PC sembra tutto a posto; il problema è molto "
                            "probabilmente il router o il provider.",
    .rescue_checking_connection = "Controllo la connessione.",
    .rescue_checking_wifi = "Controllo il Wi-Fi.",
    .rescue_wifi_off = "Il Wi-Fi è spento. Spegnerlo e riaccenderlo spesso ripristina la connessione.",
    .rescue_checking_router = "Controllo se il router risponde.",
    .rescue_router_down = "Il router non risponde. Nella maggior parte dei casi basta riavviarlo.",
    .rescue_checking_internet = "Controllo se internet risponde.",
    .rescue_names_fail = "I nomi non vengono risolti. Svuotare la cache DNS spesso risolve il problema.",
    .rescue_provider_down =
        "Il router risponde, ma internet no. Quasi sempre dipende dal provider o dal modem: riavvia il "
        "modem, poi chiama il tuo provider se la connessione non torna.",
    .rescue_restart_router = "Riavvia il router",
    .rescue_step_unplug = "Scollega il cavo di alimentazione del router e attendi 10 secondi.",
    .rescue_step_plug_in = "Ricollegalo e attendi che le spie si stabilizzino (circa un minuto).",
    .rescue_step_cable = "Controlla che il cavo che arriva dalla presa a muro o dal modem sia inserito bene.",
});

// pt
constexpr UiTexts kPortuguese = complete(TextTable{
    .tray_open = "Abrir Mendly",
    .tray_quick_bar = "Barra rápida",
    .tray_quit = "Encerrar Mendly",
    .tray_contact = "Fale conosco: {0}",
    .keychain_error = "Erro no Porta-chaves: {0}",
    .server_unreachable = "Não foi possível acessar o servidor do Mendly ({0}).",
    .reason_timed_out = "tempo esgotado",
    .reason_no_connection = "sem conexão",
    .reason_request_failed = "a solicitação falhou",
    .sign_in_again = "Faça login novamente.",
    .device_key_broken = "Há algo errado com a chave de dispositivo deste PC: {0}",
    .browser_not_ready = "O Mendly não conseguiu se preparar para o seu navegador. Tente de novo.",
    .server_trouble = "O servidor teve um problema. Tente de novo em um minuto.",
    .server_status = "O servidor respondeu com o status {0}.",
    .answer_missing = "Falta {0} na resposta do servidor.",
    .sign_in_way_unavailable = "Essa forma de login não está disponível.",
    .not_a_sign_in_page = "O servidor enviou um endereço que não é uma página de login.",
    .sign_in_way_unknown = "Essa forma de login é desconhecida.",
    .no_sign_in_waiting = "Nenhum login está aguardando. Comece de novo.",
    .provider_sign_in_failed = "O login com {0} não funcionou. Tente de novo ou use seu e-mail.",
    .browser_not_opened = "Não conseguimos abrir o seu navegador. Tente de novo.",
    .browser_open_failed = "O Windows não conseguiu abrir o navegador ({0})",
    .conversation_gone = "Essa conversa não está mais guardada.",
    .catalog_not_loaded = "Nenhum catálogo de funções válido está carregado.",
    .nothing_to_undo = "Não há nada para desfazer.",
    .undo_expired = "Esta alteração não pode mais ser desfeita.",
    .undo_impossible = "Esta alteração não pode ser desfeita.",
    .scan_failed = "Não foi possível fazer a verificação.",
    .update_in_progress = "Uma atualização já está sendo instalada.",
    .update_newest = "Esta já é a versão mais recente.",
    .settings_open_failed = "O Windows não conseguiu abrir as Configurações ({0})",
    .snip_failed = "O Windows não conseguiu iniciar a ferramenta de captura. Pressione a tecla do logotipo "
                   "do Windows + Shift + S, escolha o que capturar e cole aqui com Ctrl+V.",
    .helper_needs_program_files = "O serviço auxiliar precisa do Mendly instalado para todos os usuários, em "
                                  "Arquivos de Programas: instale o Mendly em https://mendly.example.",
    .helper_missing = "O serviço auxiliar do Mendly está faltando nesta cópia do app.",
    .helper_declined = "Você escolheu Não quando o Windows perguntou, então nada mudou.",
    .helper_start_failed = "O Windows não conseguiu iniciar o serviço auxiliar do Mendly: {0}",
    .helper_no_result = "O Windows não informou como foi a configuração do serviço auxiliar.",
    .helper_too_slow = "A configuração do serviço auxiliar do Mendly demorou demais.",
    .helper_setup_failed = "Não foi possível configurar o serviço auxiliar do Mendly (código {0}).",
    .login_needs_install =
        "Isso funciona quando o Mendly está instalado. Instale-o em https://mendly.example e abra-o de novo.",
    .login_change_refused = "O Windows não deixou o Mendly alterar se ele abre quando você entra.",
    .page_not_found_title = "Não encontrado",
    .page_not_found_text = "Não há nada aqui.",
    .page_expired_title = "Este link de login expirou",
    .page_expired_text = "Volte ao Mendly e tente de novo.",
    .page_signed_in_title = "Você está conectado",
    .page_signed_in_text = "Você pode fechar esta aba e voltar ao Mendly.",
    .page_cancelled_title = "O login foi cancelado",
    .page_cancelled_text = "Você pode fechar esta aba e voltar ao Mendly.",
    .page_failed_title = "O login não funcionou",
    .page_failed_text = "Volte ao Mendly e tente de novo.",
    .connection_lost_long = "A conexão ficou perdida por tempo demais. Descreva o problema de novo.",
    .control_working = "O Mendly está fazendo isso por você. Clique em qualquer lugar para parar.",
    .control_needs_permissions = "Para usar o mouse por você, o Mendly precisa de duas permissões neste Mac: "
                                 "Gravação de Tela e Acessibilidade.",
    .control_done = "Pronto.",
    .control_needs_user = "O Mendly precisa de você para a próxima parte.",
    .control_cannot = "O Mendly não conseguiu fazer isso com o mouse.",
    .control_took_over = "Você assumiu o controle, então o Mendly parou.",
    .control_stopped = "O Mendly parou de usar o mouse.",
    .control_failed = "Algo deu errado, então o Mendly parou.",
    .disk_failing_title = "O disco do seu PC está informando um problema",
    .disk_failing_text = "Faça logo um backup das suas fotos e arquivos. Abra o Mendly para ver o que fazer.",
    .disk_full_title = "Seu PC está quase sem espaço",
    .disk_full_text = "Há menos de 2 GB livres, então apps e atualizações podem parar de funcionar. Abra o "
                      "Mendly para liberar espaço.",
    .rescue_title = "Resgate de Rede",
    .rescue_intro = "O Resgate de Rede funciona no seu PC sem a IA. Vou verificar a conexão passo a passo e "
                    "perguntar antes de mudar qualquer coisa. Ele não usa nenhuma correção.",
    .rescue_no_address = "O roteador não deu nenhum endereço a este PC. Pedindo um novo.",
    .rescue_checking_names = "Verificando se os nomes dos sites podem ser resolvidos.",
    .rescue_fixed = "Resolvido. Seu PC está online e os nomes dos sites voltaram a ser resolvidos.",
    .rescue_wifi_still_off =
        "O Wi-Fi continua desligado. Ligue-o nas Configurações Rápidas (o ícone de rede à direita da barra "
        "de tarefas) ou com a tecla ou o botão de Wi-Fi do PC, se houver; se ele não ligar, reinicie o PC.",
    .rescue_router_silent =
        "Ainda sem internet: o roteador não responde a este PC. Reinicie o roteador, se ainda não fez isso; "
        "se não adiantar, verifique os cabos dele ou ligue para o seu provedor.",
    .rescue_dns_down =
        "A internet responde, mas os nomes não podem ser resolvidos. O DNS do seu provedor pode estar fora "
        "do ar; quando a conexão voltar, a IA pode mudar este PC para outro provedor de DNS.",
    .rescue_still_no_address =
        "O roteador não deu nenhum endereço a este PC, e pedir de novo não adiantou. Reinicie o roteador; se "
        "outros dispositivos tiverem o mesmo problema, ligue para o seu provedor.",
    .rescue_nothing_wrong = "Ainda sem internet. Nada neste PC parece errado; o problema provavelmente é o "
                            "roteador ou o provedor.",
    .rescue_checking_connection = "Verificando a conexão.",
    .rescue_checking_wifi = "Verificando o Wi-Fi.",
    .rescue_wifi_off =
        "O Wi-Fi está desligado. Desligá-lo e ligá-lo de novo costuma trazer a conexão de volta.",
    .rescue_checking_router = "Verificando se o roteador responde.",
    .rescue_router_down = "O roteador não responde. Reiniciá-lo resolve isso na maioria das vezes.",
    .rescue_checking_internet = "Verificando se a internet responde.",
    .rescue_names_fail = "Os nomes não podem ser resolvidos. Limpar o cache de DNS costuma resolver isso.",
    .rescue_provider_down = "O roteador responde, mas a internet não. Isso quase sempre é o provedor ou o "
                            "modem: reinicie o modem e ligue para o seu provedor se a conexão não voltar.",
    .rescue_restart_router = "Reinicie o seu roteador",
    .rescue_step_unplug = "Desconecte o cabo de energia do roteador e espere 10 segundos.",
    .rescue_step_plug_in = "Conecte-o de novo e espere as luzes se estabilizarem (cerca de um minuto).",
    .rescue_step_cable = "Verifique se o cabo que vem da parede ou do modem está bem encaixado.",
});
// One process-wide value. An atomic serves where a reader-writer lock would: readers only copy
// the code out, and set_ui_language is the one writer.
std::atomic<UiLanguage> g_current_ui_language{UiLanguage::en};

}  // namespace

// Gives the two-letter code of a language as a view of a string literal, so the result stays valid
// for the whole run and needs no copy. ui_language_from_code searches with these same codes, so
// they must stay different from one another: with two equal codes, only the language that comes
// first in kUiLanguages could be found. Changing a code also changes which strings that function
// accepts.
std::string_view ui_language_code(UiLanguage language) noexcept {
  // There is no default case, so a compiler that warns about unhandled enumerators can point here
  // when a language is added. With a default, the new language would quietly share another one's
  // code. A new language needs a case here, a case in ui_texts_for, a table of its own and an
  // entry in kUiLanguages.
  switch (language) {
    case UiLanguage::en:
      return "en";
    case UiLanguage::de:
      return "de";
    case UiLanguage::fr:
      return "fr";
    case UiLanguage::es:
      return "es";
    case UiLanguage::it:
      return "it";
    case UiLanguage::pt:
      return "pt";
  }
  // Reached only when the value matches none of the cases, for example an integer cast to
  // UiLanguage. Without this line the function would run off its end, which is undefined behavior
  // for a function that returns a value. English is also the fallback of ui_texts_for, so such a
  // value gets a code and a table that belong together.
  return "en";
}

// The reverse of ui_language_code, done by trying the known languages and comparing their codes
// instead of keeping a second list of strings. The match is exact: "de" gives UiLanguage::de,
// while "DE", "de-DE" and an empty code give no value. A caller that holds a longer locale name
// has to cut it down to the two lowercase letters first.
std::optional<UiLanguage> ui_language_from_code(std::string_view code) noexcept {
  // Only languages listed in kUiLanguages can be found. One that has a table and a code but is
  // missing from that list would still work through set_ui_language, yet its code would be
  // reported as unknown here. The list is short and fixed, so a linear search is enough.
  for (const UiLanguage language : kUiLanguages) {
    // Compares the contents of the two views, length included, so a code that merely begins with a
    // known one does not match. For "fr" the loop passes over the other languages and returns at
    // UiLanguage::fr, whose code is "fr".
    if (ui_language_code(language) == code) return language;
  }
  // An unknown code is reported, not replaced by English as an unknown enum value is in the two
  // switches of this file. That leaves the choice to the caller, who can then tell "the code is
  // en" from "the code is not known" and, for instance, try another source for the language.
  return std::nullopt;
}

// Picks the constant for a language without touching the current setting, so it also serves a
// caller that wants a language other than the one in use. The reference points at a constant that
// exists for the whole program; it can be kept and read from several threads without a lock. It
// stays tied to the language asked for: a reference taken for German goes on giving German texts
// after set_ui_language changes the setting.
const UiTexts& ui_texts_for(UiLanguage language) noexcept {
  // Like the switch in ui_language_code, this one has no default, so that a compiler warning can
  // show a language without a table. The two switches must be extended together; if only the other
  // one were, a new language would have its own code but show English texts.
  switch (language) {
    case UiLanguage::en:
      return kEnglish;
    case UiLanguage::de:
      return kGerman;
    case UiLanguage::fr:
      return kFrench;
    case UiLanguage::es:
      return kSpanish;
    case UiLanguage::it:
      return kItalian;
    case UiLanguage::pt:
      return kPortuguese;
  }
  // Catches a value outside the cases above. The function returns a reference, so there is no
  // empty or null result it could give instead; with this line callers get a complete table
  // whatever value they pass in, and need no check of their own.
  return kEnglish;
}

// Returns a copy of the setting at this moment; it is English until set_ui_language has run. The
// atomic is initialized with a constant, so the value is already there when constructors of global
// objects in other source files ask for it. Another thread may change the setting right after the
// read, so code that needs one consistent language for several steps should call this once and
// keep the result.
UiLanguage current_ui_language() noexcept {
  // The acquire read pairs with the release store in set_ui_language. A thread that sees the new
  // language here also sees whatever the setting thread wrote before it made that store.
  return g_current_ui_language.load(std::memory_order_acquire);
}

// Switches the language for the whole process, not for one thread or window. It does nothing
// beyond the store: nobody is told about the change, and texts already fetched or shown stay as
// they are until the code that shows them asks again. The value is not checked; one outside the
// known languages would be returned unchanged by current_ui_language, while the table and code
// lookups would answer with English for it.
void set_ui_language(UiLanguage language) noexcept {
  // Release makes earlier writes of this thread visible to a thread that reads the new value
  // through current_ui_language. Relaxed order would still deliver the value in one piece but
  // would drop that guarantee.
  g_current_ui_language.store(language, std::memory_order_release);
}

// The usual way to a text: ui_texts().tray_open gives the label in the language in use. The
// setting is read again on every call, so a later call follows a change of language without any
// refresh. For a message put together from several texts, take the reference once and use it
// throughout; separate calls could straddle a change and mix two languages.
const UiTexts& ui_texts() noexcept {
  // The language is read once and passed on by value, so the choice of the table cannot be
  // disturbed by a change that happens halfway. The returned reference is to one of the constants,
  // not to anything owned by this call.
  return ui_texts_for(current_ui_language());
}

// Replaces {0} with the first value, {1} with the second and so on, by plain text search in one
// pass per value. The text is not read as a format string, so a stray brace cannot raise a format
// error, and forms such as {0:5} are not recognized. A translation may move a place or use it
// twice. A place without a value stays visible in the result, and a value without a place is
// ignored. For example "The server answered with status {0}." with the value "503" gives "The
// server answered with status 503."
std::string fill_text(std::string_view text, std::span<const std::string> values) {
  // Works on its own copy, because a string_view cannot be changed and the text is usually a
  // constant of a language table. With no values the loop below does not run and this copy is
  // returned as it is.
  std::string result{text};
  // The position of a value is its number in the text, so the order in which callers pass values
  // is part of the meaning of a text: swapping two values swaps what the reader sees at {0} and
  // {1}. Counting starts at zero, as the places do.
  for (std::size_t index = 0; index < values.size(); ++index) {
    // In a fmt format string "{{" and "}}" stand for single braces and the "{}" between them takes
    // the index, so index 0 gives "{0}" and index 12 gives "{12}". The closing brace is part of
    // what is searched for, and that keeps "{1}" from matching the beginning of "{12}".
    const std::string place = fmt::format("{{{}}}", index);
    // A reference is enough here, since the span's strings belong to the caller and are only read.
    // They have to stay alive and unchanged until the function returns.
    const std::string& value = values[index];
    // The output of this pass is collected in a new string, not edited into result. The positions
    // found in result therefore stay correct for the whole pass, even when a value is longer or
    // shorter than the place it fills.
    std::string next;
    // The first position in result that has not been copied to next yet. Everything before it has
    // been dealt with, and it never goes past the end of result, because a match always ends
    // inside the string.
    std::size_t from = 0;
    // The first search starts at the beginning, the later ones at from, which the body has moved
    // behind the match by then. Take "a {0} b {0}" with the value "x": the first match is at 2,
    // the search goes on from 5, the second match is at 8, and from 11, the end of the text,
    // nothing more is found. The loop ends for certain, as the place is at least three characters
    // long and from grows with each match.
    for (std::size_t at = result.find(place); at != std::string::npos; at = result.find(place, from)) {
      // Copies the stretch between the previous match and this one; the third argument is a
      // length, not an end position. In the example above that is 2 characters from 0 and then 3
      // characters from 5. If the text starts with the place, or two places touch, the length is 0
      // and nothing is added. Positions count bytes, which suits UTF-8 text: the place consists of
      // ASCII characters, and those never occur inside a multi-byte character.
      next.append(result, from, at - from);
      // The value goes into next while the search runs over result, so this pass does not look at
      // what it has just put in. A value that contains its own place, such as "{0}" for index 0,
      // therefore cannot make the loop go on forever.
      next += value;
      // Skips the whole place, braces included, so that none of it reaches the output. For "{0}"
      // found at 32 the copying goes on at 35.
      from = at + place.size();
    }
    // Adds what follows the last match; npos means up to the end. If the place did not occur, from
    // is still 0 and this copies the whole text, which is how a value without a place leaves the
    // text unchanged. If the text ends with the place, from equals the size of result; that is
    // still a valid start for append and adds nothing.
    next.append(result, from, std::string::npos);
    // The output of this pass becomes the input of the next one. Moving hands the buffer over
    // without copying it, and next is not used again, since the following round declares a new
    // one.
    result = std::move(next);
  }
  // The string owns its characters, so it stays valid after the text and the values are gone.
  // Building it allocates memory, which can throw; that is why these two functions, unlike the
  // lookups above, are not noexcept.
  return result;
}

// Lets a caller write the values in place, as in fill_text(text, {"503"}), which a C++20 span
// cannot be made from directly. The rules for places and values are those of the span version,
// which does all the work. An empty list gives the text back unchanged.
std::string fill_text(std::string_view text, std::initializer_list<std::string> values) {
  // The span has to be named here: passing values on as it is would pick this same overload again
  // and recurse without end. The span does not copy the strings but points at the array behind the
  // initializer list. That array lasts until the caller's full expression ends, and the result
  // owns its own characters, so nothing refers to the array afterwards.
  return fill_text(text, std::span<const std::string>{values.begin(), values.size()});
}

}  // namespace mendly::app::core
