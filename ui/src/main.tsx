// First: the shown page's module is fetched while the rest of the entry evaluates.
import "./app/preloadShownPage";
// The page ships its own font, so it looks the same on a desktop that lacks it.
import "@fontsource-variable/inter";
import "./index.css";
import { startPage } from "./app/startPage";

void startPage();
