// The storage kit's browser build (its own bundle, with the browser's XHR).
declare module "ali-oss/dist/aliyun-oss-sdk.min.js" {
  import OSS from "ali-oss";
  export default OSS;
}
