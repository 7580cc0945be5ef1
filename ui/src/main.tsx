import "./index.css";
import { startPage } from "./app/startPage";

void startPage();
