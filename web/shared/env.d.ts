/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_STATIC_HOST?: string;
  readonly VITE_AI_HOST?: string;
  readonly VITE_ANALYTICS_HOST?: string;
  readonly VITE_AI_SITE?: string;
  readonly VITE_OTHER_AI_SITE?: string;
  readonly VITE_PRODUCT_SITE?: string;
  readonly VITE_ANALYTICS_KEY?: string;
  readonly VITE_OSS_BUCKET_HOST?: string;
  readonly VITE_OSS_ENDPOINT?: string;
  readonly VITE_WRAPPER_BASE_URL?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
