// Every screen of the page, imported once: each fills its slot in the shell's registry as it loads, so that the
// shell mounts what is built without importing a screen. A new screen adds its line here.
import '../screens/home';
import '../screens/recipients';
import '../screens/import';
import '../screens/blocklists';
import '../screens/message';
import '../screens/send';
import '../screens/checklist';
import '../screens/account';
import '../screens/settings';
import '../screens/results';
import '../screens/help';
import '../screens/legacy';
import './functionsDialog';
