// The page ships its own font, so it looks the same on a desktop that lacks it.
import "@fontsource-variable/inter";
import "./index.css";
import { startPage } from "./app/startPage";

void startPage();
