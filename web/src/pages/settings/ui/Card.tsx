import type { HTMLAttributes } from "react";
import { mergeClassNames } from "@/foundation/lib/mergeClassNames";

type Props = HTMLAttributes<HTMLDivElement>;

export const Card = ({ className, ...props }: Props) => (
  <div className={mergeClassNames("rounded-2xl bg-background-surface", className)} {...props} />
);

export const CardHeader = ({ className, ...props }: Props) => (
  <div className={mergeClassNames("flex flex-col gap-1.5 p-6 pb-2", className)} {...props} />
);

export const CardTitle = ({ className, ...props }: HTMLAttributes<HTMLHeadingElement>) => (
  <h3 className={mergeClassNames("text-[20px] font-semibold", className)} {...props} />
);

export const CardDescription = ({ className, ...props }: HTMLAttributes<HTMLParagraphElement>) => (
  <p className={mergeClassNames("select-none text-[13px] text-muted-foreground", className)} {...props} />
);

export const CardContent = ({ className, ...props }: Props) => <div className={mergeClassNames("px-6 pb-6", className)} {...props} />;

export const CardFooter = ({ className, ...props }: Props) => (
  <div className={mergeClassNames("flex items-center px-6 pb-6", className)} {...props} />
);
