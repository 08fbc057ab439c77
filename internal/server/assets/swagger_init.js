// Starts the UI on the document whose address the page names (data-doc-url). A file of its own:
// the page's Content-Security-Policy runs no inline script.
window.onload = function () {
  var root = document.getElementById("swagger-ui");
  window.ui = SwaggerUIBundle({
    url: root.getAttribute("data-doc-url"),
    dom_id: "#swagger-ui",
    layout: "StandaloneLayout",
    plugins: [
      SwaggerUIBundle.plugins.DownloadUrl
    ],
    presets: [
      SwaggerUIBundle.presets.apis,
      SwaggerUIStandalonePreset
    ],
    deepLinking: true,
    defaultModelsExpandDepth: 1,
    defaultModelRendering: "example",
    docExpansion: "list",
    syntaxHighlight: {
      activated: true,
      theme: "agate"
    },
    showMutatedRequest: true,
    filter: false,
    tryItOutEnabled: false,
    requestSnippetsEnabled: false,
    // No badge from a validator on another host: the page loads nothing from elsewhere.
    validatorUrl: null
  });
};
