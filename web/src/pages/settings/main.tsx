import "@/styles/global.css";
import "@/styles/settings.css";
import { HashRouter } from "react-router";
import { mountPage } from "@/foundation/mountPage";
import { SettingsApp } from "./SettingsApp";

mountPage(HashRouter, "settings", <SettingsApp />);
