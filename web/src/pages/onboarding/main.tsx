import "@/styles/global.css";
import "@/styles/onboarding.css";
import { HashRouter } from "react-router";
import { mountPage } from "@/foundation/mountPage";
import { OnboardingApp } from "./OnboardingApp";

mountPage(HashRouter, "onboarding", <OnboardingApp />);
